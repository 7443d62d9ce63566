// Several boards on one line: every board hears every byte, and a control line may name the board it is for.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardengine.h"
#include "sim/controlinterpreter.h"
#include "sim/servercontrols.h"
#include "sim/simtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace es1wr {

class BoardBus {
public:
    // One board for each address, in order (none given: one board at 128). The first board keeps the default
    // ROM codes and alone answers point to point; on the others, ROM byte 6 of both sensors is the board's address,
    // so every sensor on the bus has its own code.
    BoardBus(LinkMode mode, ServerControls& controls, const std::vector<std::uint8_t>& addresses = {});

    // One received byte, heard by every board; the bytes to send back. framed: they go out as master-slave bytes.
    std::vector<std::uint8_t> receive(std::uint8_t byte, bool ninthBit, SimTime now, bool& framed);
    // Of the last receive(): the board that answered (its address; the first board when none did), and when its
    // answer may leave, after its 1-Wire work.
    std::uint8_t lastAnswerFrom() const { return m_answerFrom; }
    SimTime lastReadyAt() const { return m_readyAt; }

    // The time of the boards' 1-Wire work (both zero: none).
    void setTiming(const OneWireTiming& timing);

    // A control line: "board N COMMAND" is for the board at address N, "boards" lists the addresses, anything
    // else is for the first board.
    std::string execute(std::string_view line, SimTime now);

    void powerUp(SimTime now);
    bool midFrame() const;
    void abandonRequest();

    std::size_t size() const { return m_boards.size(); }
    BoardEngine& engine(std::size_t index) { return m_boards.at(index)->engine; }

private:
    struct Board {
        Board(LinkMode mode, ServerControls& controls) : engine(mode), interpreter(engine, controls) {}
        BoardEngine engine;
        ControlInterpreter interpreter;
    };
    std::string executeOn(Board& board, std::string_view command, SimTime now);

    std::vector<std::unique_ptr<Board>> m_boards;
    ServerControls& m_controls;
    std::uint8_t m_answerFrom = 0;
    SimTime m_readyAt{};
};

} // namespace es1wr
