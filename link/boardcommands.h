// The board's command set, both ways: each command's request as bytes, and its reply bytes as a typed value.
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
#include <vector>

namespace es1wr {

// A read whose value is decoded also when the reply was incomplete: the value then holds what the transfer
// buffer held (the bytes that arrived, then what earlier replies left behind).
template <typename T> struct Read {
    bool complete = false;
    T value{};
};

// One request to the board: its bytes, and how many reply bytes it wants (0: a one-way line write).
struct BoardRequest {
    std::vector<uint8_t> bytes;
    int replyLength = 0;
    bool operator==(const BoardRequest&) const = default;
};

// Pure codecs, no line: the transport carries the requests, and the replies come back here as the transfer buffer's
// reply positions (at least the request's reply length of them) and whether all of them arrived.
class BoardCommands {
public:
    // Data byte k of a nibble reply: pair 2k, 2k+1, low nibble first. The first byte of a pair goes in whole,
    // the second only as the high nibble.
    static uint8_t nibbleByte(std::span<const uint8_t> reply, size_t k) {
        return static_cast<uint8_t>((reply[2 * k + 1] << 4) | reply[2 * k]);
    }

    static BoardRequest checkBoard();
    static BoardRequest readFwRelease();
    static BoardRequest readRomCode(uint8_t channel);
    static BoardRequest skipRom(uint8_t channel);
    static BoardRequest matchRom(uint8_t channel, const RomCode& rom);
    static BoardRequest readScratchpad(uint8_t channel);
    static BoardRequest readAlarm(uint8_t channel);
    // Write Scratchpad: TH and TL, and for the DS18B20's families (DS18B20, DS1822, DS1825) their configuration
    // byte after them, which they expect before the next reset (without it their resolution is undefined).
    static BoardRequest writeThresholds(uint8_t channel, Thresholds thresholds,
                                        std::optional<uint8_t> configuration = std::nullopt);
    static BoardRequest copyScratchpad(uint8_t channel);
    static BoardRequest startConversion(uint8_t channel);

    // The reply byte to K (the board counts as answering when it is 1).
    static std::optional<uint8_t> boardAnswer(std::span<const uint8_t> reply, bool complete);
    static std::optional<FirmwareRelease> release(std::span<const uint8_t> reply, bool complete);
    static Read<RomCode> romCode(std::span<const uint8_t> reply, bool complete);
    // Skip ROM and Match ROM: true only when the board answers 1, that a sensor answered the reset (and, for Match
    // ROM, the code matched); 0 means none did, and a function command after it reaches nothing.
    static bool presence(std::span<const uint8_t> reply, bool complete);
    static Read<Scratchpad> scratchpad(std::span<const uint8_t> reply, bool complete);
    // The alarm reply: true for 1, false for 0; any other byte is a failed read.
    static std::optional<bool> alarm(std::span<const uint8_t> reply, bool complete);

private:
    template <size_t N> static std::array<uint8_t, N> decode(std::span<const uint8_t> reply);
};

} // namespace es1wr
