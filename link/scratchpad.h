// A DS18S20's 9-byte scratchpad: temperature (0.5 °C a step), TH, TL, reserved, count remain, count per °C, CRC.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/crc8.h"
#include "link/thresholds.h"

#include <array>
#include <cstdint>

namespace es1wr {

struct Scratchpad {
    std::array<uint8_t, 9> bytes{};

    bool crcOk() const { return crc8(std::span(bytes).first(8)) == bytes[8]; }
    // The temperature register: signed, in half degrees Celsius.
    int16_t temperatureHalfDegrees() const {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[1] << 8 | bytes[0]));
    }
    double celsius() const { return temperatureHalfDegrees() / 2.0; }
    int8_t th() const { return static_cast<int8_t>(bytes[2]); }
    int8_t tl() const { return static_cast<int8_t>(bytes[3]); }
    Thresholds thresholds() const { return {th(), tl()}; }
    bool operator==(const Scratchpad&) const = default;
};

} // namespace es1wr
