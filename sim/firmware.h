// The board's firmware: carries out parsed commands on its two 1-Wire lines and builds the reply bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardcommand.h"
#include "sim/onewireline.h"
#include "sim/simtime.h"

#include <array>
#include <cstdint>
#include <vector>

namespace es1wr {

class Firmware {
public:
    Firmware();

    // The reply bytes of one command (empty for a line write).
    std::vector<std::uint8_t> execute(const BoardCommand& command, SimTime now);

    OneWireLine& line(int channel) { return m_lines.at(static_cast<std::size_t>(channel)); }

    std::uint8_t checkReply() const { return m_checkReply; }
    void setCheckReply(std::uint8_t value) { m_checkReply = value; }
    std::uint8_t releaseMajor() const { return m_releaseMajor; }
    std::uint8_t releaseMinor() const { return m_releaseMinor; }
    void setRelease(std::uint8_t major, std::uint8_t minor);

    // A power cycle of the whole board: both sensors start over.
    void powerUp(SimTime now);

    static constexpr std::int8_t kDefaultTh = 75;
    static constexpr std::int8_t kDefaultTl = 10;

private:
    static void appendNibbles(std::vector<std::uint8_t>& reply, std::uint8_t byte);

    std::array<OneWireLine, 2> m_lines;
    std::uint8_t m_checkReply = 1;
    std::uint8_t m_releaseMajor = 1;
    std::uint8_t m_releaseMinor = 3;
};

} // namespace es1wr
