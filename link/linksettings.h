// The link settings as a value: which port, baud rate, link mode and slave address a poll cycle uses.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace es1wr {

struct LinkSettings {
    int32_t port = 1;           // 1..4, COM1..COM4
    int32_t baud = 5;           // codes 1..6: 1200, 2400, 4800, 9600, 19200, 38400 baud
    int32_t mode = 0;           // 0 point to point, 1 and 2 nine-bit master-slave
    int32_t slaveAddress = 128; // 128..255, used in master-slave mode

    constexpr bool masterSlave() const { return mode != 0; }
    // Whether the link must be opened again to go from these settings to other ones.
    constexpr bool sameLine(const LinkSettings& o) const { return port == o.port && baud == o.baud && mode == o.mode; }
    bool operator==(const LinkSettings&) const = default;
};

// The baud rates of the codes 1..6.
constexpr std::array<int32_t, 6> kBaudRates{1200, 2400, 4800, 9600, 19200, 38400};

// The rate of a baud code, or 0 for a code outside 1..6.
constexpr int32_t baudRate(int32_t code) {
    return code >= 1 && code <= 6 ? kBaudRates[static_cast<size_t>(code - 1)] : 0;
}

// The code 1..6 of a baud rate, or 0 for a rate the link does not offer.
constexpr int32_t baudCode(int32_t rate) {
    for (int32_t code = 1; code <= 6; ++code)
        if (baudRate(code) == rate)
            return code;
    return 0;
}

// The link modes by the names the command lines use: p2p, ms1, ms2; -1 for another name.
constexpr int32_t modeCode(std::string_view name) {
    constexpr std::array<std::string_view, 3> kNames{"p2p", "ms1", "ms2"};
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<int32_t>(i);
    return -1;
}

// The time one character takes on the line: start bit, 8 data bits, the ninth bit in master-slave mode, stop bit.
constexpr std::chrono::microseconds characterTime(const LinkSettings& s) {
    const int32_t rate = baudRate(s.baud);
    const int64_t bits = s.masterSlave() ? 11 : 10;
    return std::chrono::microseconds(rate > 0 ? 1'000'000 * bits / rate : 0);
}

} // namespace es1wr
