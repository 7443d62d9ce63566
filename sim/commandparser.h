// Byte-by-byte parser of board commands; it drops what it cannot parse and picks up at the next command start.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardcommand.h"

#include <cstdint>

namespace es1wr {

class CommandParser {
public:
    enum class Result {
        More,     // the byte was taken, the command is not complete
        Complete, // a command is ready in command()
        Dropped,  // the byte (and any command it ended) was thrown away
    };

    static constexpr std::uint8_t kCheck = 'K';
    static constexpr std::uint8_t kRelease = 'V';
    static constexpr std::uint8_t kLine = '!';
    // W and R move at most this many bytes; it also keeps "K", "V" and "!" out of the count's range.
    static constexpr std::uint8_t kMaxCount = 32;

    // Only these bytes can begin a command; none of them is a valid nibble, channel or count.
    static bool canStart(std::uint8_t byte) { return byte == kCheck || byte == kRelease || byte == kLine; }

    Result feed(std::uint8_t byte);
    const BoardCommand& command() const { return m_command; }
    // True between commands (nothing half-parsed).
    bool idle() const { return m_state == State::Start; }
    void reset() { m_state = State::Start; }
    // True once a byte has been dropped, even one whose next command then completed at once ("!" "K").
    bool droppedAny() const { return m_droppedAny; }

private:
    enum class State { Start, Letter, Channel, Nibbles, Count };

    Result begin(std::uint8_t byte);
    Result drop(std::uint8_t byte);

    State m_state = State::Start;
    BoardCommand m_command;
    int m_nibblesLeft = 0;
    bool m_highNibble = false;
    bool m_droppedAny = false;
};

} // namespace es1wr
