// The board's command set, both ways: each command encodes its request and decodes its reply into a typed value.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/firmwarerelease.h"
#include "link/romcode.h"
#include "link/scratchpad.h"
#include "link/thresholds.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace es1wr {

class LinkTransport;

// A read whose value is decoded also when the reply was incomplete: the value then holds what the transfer
// buffer held (the bytes that arrived, then what earlier replies left behind).
template <typename T> struct Read {
    bool complete = false;
    T value{};
};

class BoardCommands {
public:
    explicit BoardCommands(LinkTransport& transport) : m_transport(transport) {}

    // Data byte k of a nibble reply: pair 2k, 2k+1, low nibble first. The first byte of a pair goes in whole,
    // the second only as the high nibble.
    static uint8_t nibbleByte(std::span<const uint8_t> reply, size_t k) {
        return static_cast<uint8_t>((reply[2 * k + 1] << 4) | reply[2 * k]);
    }

    // The reply byte to K (the board counts as answering when it is 1).
    std::optional<uint8_t> checkBoard();
    // Master-slave: whether a board answers K at the transport's address at all, in one exchange. Its reply to K
    // stays pending on the board: the next FlushRx takes it.
    bool probeBoard();
    std::optional<FirmwareRelease> readFwRelease();
    Read<RomCode> readRomCode(uint8_t channel);
    // Reset and Skip ROM: true only when the board answers 1, that a sensor answered the reset (0: none did, and
    // a function command after it reaches nothing).
    bool skipRom(uint8_t channel);
    // Reset and Match ROM: true only when the board answers 1 (a sensor answered and the code matched).
    bool matchRom(uint8_t channel, const RomCode& rom);
    Read<Scratchpad> readScratchpad(uint8_t channel);
    // The alarm reply: true for 1, false for 0; any other byte is a failed read.
    std::optional<bool> readAlarm(uint8_t channel);
    // The one-way line writes: false when a master-slave board did not acknowledge the request (it carried out
    // none of it); point to point the board confirms nothing and they give true.
    // Write Scratchpad: TH and TL, and for the DS18B20's families (DS18B20, DS1822, DS1825) their configuration
    // byte after them, which they expect before the next reset (without it their resolution is undefined).
    bool writeThresholds(uint8_t channel, Thresholds thresholds, std::optional<uint8_t> configuration = std::nullopt);
    bool copyScratchpad(uint8_t channel);
    bool startConversion(uint8_t channel);

private:
    template <size_t N> std::array<uint8_t, N> decode() const;

    LinkTransport& m_transport;
};

} // namespace es1wr
