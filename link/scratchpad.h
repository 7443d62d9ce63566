// A DS18S20's 9-byte scratchpad: temperature (0.5 °C a step), TH, TL, reserved, count remain, count per °C, CRC.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/crc8.h"
#include "link/thresholds.h"

#include <array>
#include <cstdint>
#include <optional>

namespace es1wr {

struct Scratchpad {
    std::array<uint8_t, 9> bytes{};

    bool crcOk() const { return crc8(std::span(bytes).first(8)) == bytes[8]; }
    // The temperature register: signed, in half degrees Celsius.
    int16_t temperatureHalfDegrees() const {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[1] << 8 | bytes[0]));
    }
    double celsius() const { return temperatureHalfDegrees() / 2.0; }
    // COUNT_REMAIN and COUNT_PER_C as a DS18S20 fills them: 16 counts a degree, at most 16 of them remaining, and
    // a value the register rounds to (within a quarter degree of it: a x.5 register with the counts of x.0 is not
    // a sensor's).
    bool countsValid() const {
        if (bytes[7] != 16 || bytes[6] > 16)
            return false;
        const int offset = sixteenths() - temperatureHalfDegrees() * 8;
        return offset >= -4 && offset <= 4;
    }
    // The temperature in sixteenths of a degree by the data sheet's extended-resolution formula,
    // TEMP_READ - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C, TEMP_READ being the register with its
    // half-degree bit dropped (an arithmetic shift: -0.5 °C reads as -1). Empty when the counts are not a DS18S20's.
    std::optional<int> temperatureSixteenths() const {
        if (!countsValid())
            return std::nullopt;
        return sixteenths();
    }
    // The extended-resolution temperature (1/16 °C a step), or the register's half degrees when the counts are
    // not valid.
    double preciseCelsius() const {
        const std::optional<int> precise = temperatureSixteenths();
        return precise ? *precise / 16.0 : celsius();
    }
    int8_t th() const { return static_cast<int8_t>(bytes[2]); }
    int8_t tl() const { return static_cast<int8_t>(bytes[3]); }
    Thresholds thresholds() const { return {th(), tl()}; }
    bool operator==(const Scratchpad&) const = default;

private:
    int sixteenths() const {
        const int whole = temperatureHalfDegrees() >> 1;
        return whole * 16 - 4 + (16 - bytes[6]);
    }
};

} // namespace es1wr
