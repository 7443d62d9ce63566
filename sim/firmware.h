// The board's firmware: carries out parsed commands on its two 1-Wire lines and builds the reply bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardcommand.h"
#include "sim/onewireline.h"
#include "sim/simtime.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace es1wr {

// How long the board's 1-Wire work takes: a reset with its presence pulse, and one time slot for each bit
// written or read. Both zero: the board answers at once.
struct OneWireTiming {
    std::chrono::microseconds reset{960};
    std::chrono::microseconds slot{70};
};

class Firmware {
public:
    Firmware();

    // The reply bytes of one command (empty for a line write).
    std::vector<std::uint8_t> execute(const BoardCommand& command, SimTime now);

    OneWireLine& line(int channel) { return m_lines.at(static_cast<std::size_t>(channel)); }

    std::uint8_t checkReply() const { return m_checkReply; }
    void setCheckReply(std::uint8_t value) { m_checkReply = value; }
    // The checks (K) this board was asked since it started: one at the start of each of the program's cycles.
    std::uint64_t checks() const { return m_checks; }
    std::uint8_t releaseMajor() const { return m_releaseMajor; }
    std::uint8_t releaseMinor() const { return m_releaseMinor; }
    void setRelease(std::uint8_t major, std::uint8_t minor);

    void setTiming(const OneWireTiming& timing) { m_timing = timing; }
    const OneWireTiming& timing() const { return m_timing; }
    // The 1-Wire time of the commands carried out since the last call, which starts the count again.
    std::chrono::microseconds takeWork() { return std::exchange(m_work, std::chrono::microseconds{0}); }

    // A power cycle of the whole board: both sensors start over.
    void powerUp(SimTime now);

    static constexpr std::int8_t kDefaultTh = 75;
    static constexpr std::int8_t kDefaultTl = 10;

private:
    static void appendNibbles(std::vector<std::uint8_t>& reply, std::uint8_t byte);

    std::array<OneWireLine, 2> m_lines;
    std::uint8_t m_checkReply = 1;
    std::uint64_t m_checks = 0;
    std::uint8_t m_releaseMajor = 1;
    std::uint8_t m_releaseMinor = 3;
    OneWireTiming m_timing;
    std::chrono::microseconds m_work{0};
};

} // namespace es1wr
