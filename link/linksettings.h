// The link settings as a value: which port, baud rate, link mode and slave address a poll cycle uses.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace es1wr {

struct LinkSettings {
    // The rates the link offers. The values are the library's baud codes and what the window stores.
    enum class Baud : int32_t { Rate1200 = 1, Rate2400, Rate4800, Rate9600, Rate19200, Rate38400 };
    // The values are the library's mode codes and what the window stores.
    enum class Mode : int32_t {
        PointToPoint = 0,
        MasterSlave = 1,    // nine-bit master-slave, a converter that switches by itself (the maker's)
        MasterSlaveRts = 2, // nine-bit master-slave, a generic converter whose driver RTS enables
    };
    static constexpr int32_t kFirstPort = 1;
    static constexpr int32_t kLastPort = 4;
    static constexpr int32_t kFirstAddress = 128;
    static constexpr int32_t kLastAddress = 255;

    int32_t port = 1; // 1..4, COM1..COM4
    Baud baud = Baud::Rate19200;
    Mode mode = Mode::PointToPoint;
    int32_t slaveAddress = kFirstAddress; // 128..255, used in master-slave mode

    constexpr bool masterSlave() const { return mode != Mode::PointToPoint; }
    // Whether the link must be opened again to go from these settings to other ones.
    constexpr bool sameLine(const LinkSettings& o) const { return port == o.port && baud == o.baud && mode == o.mode; }
    bool operator==(const LinkSettings&) const = default;

    // The one check of each setting's range; the enums' codes come in as numbers from the window's stored
    // settings and its radio groups.
    static constexpr bool validPort(int32_t n) { return n >= kFirstPort && n <= kLastPort; }
    static constexpr bool validAddress(int32_t n) { return n >= kFirstAddress && n <= kLastAddress; }
    static constexpr std::optional<Baud> baudOfCode(int32_t code) {
        if (code < 1 || code > 6)
            return std::nullopt;
        return static_cast<Baud>(code);
    }
    static constexpr std::optional<Mode> modeOfCode(int32_t code) {
        if (code < 0 || code > 2)
            return std::nullopt;
        return static_cast<Mode>(code);
    }
    // Settings from their numbers (stored ones, say): each one out of range is the designed one instead.
    static constexpr LinkSettings fromCodes(int32_t portNumber, int32_t baudCode, int32_t modeCode, int32_t address) {
        const LinkSettings designed;
        LinkSettings s;
        s.port = validPort(portNumber) ? portNumber : designed.port;
        s.baud = baudOfCode(baudCode).value_or(designed.baud);
        s.mode = modeOfCode(modeCode).value_or(designed.mode);
        s.slaveAddress = validAddress(address) ? address : designed.slaveAddress;
        return s;
    }
};

// The codes the library takes in LinkOpen.
constexpr int32_t code(LinkSettings::Baud baud) {
    return static_cast<int32_t>(baud);
}
constexpr int32_t code(LinkSettings::Mode mode) {
    return static_cast<int32_t>(mode);
}

// The baud rates, by code 1..6.
constexpr std::array<int32_t, 6> kBaudRates{1200, 2400, 4800, 9600, 19200, 38400};

constexpr int32_t baudRate(LinkSettings::Baud baud) {
    return kBaudRates[static_cast<size_t>(code(baud) - 1)];
}

// The time one character takes on the line: start bit, 8 data bits, the ninth bit in master-slave mode, stop bit.
constexpr std::chrono::microseconds characterTime(const LinkSettings& s) {
    const int64_t bits = s.masterSlave() ? 11 : 10;
    return std::chrono::microseconds(1'000'000 * bits / baudRate(s.baud));
}

} // namespace es1wr
