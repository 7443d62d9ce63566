// A thermometer's 9-byte scratchpad: temperature, TH, TL, then by family (DS18S20: reserved, count remain, count per
// °C; DS18B20, DS1822, DS1825: configuration, reserved), CRC.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/crc8.h"
#include "link/romcode.h"
#include "link/thresholds.h"

#include <array>
#include <cstdint>
#include <optional>

namespace es1wr {

// A temperature as a scratchpad gives it: sixteenths of a degree Celsius, and the step of the sensor's resolution.
struct Temperature {
    int sixteenths = 0;
    int step = 1; // in sixteenths: 1 (0.0625 °C), 2, 4 or 8 (0.5 °C)
    double celsius() const { return sixteenths / 16.0; }
    double resolution() const { return step / 16.0; }
    bool operator==(const Temperature&) const = default;
};

struct Scratchpad {
    std::array<uint8_t, 9> bytes{};

    // Every one of these thermometers measures from -55 to +125 °C: a register outside is no temperature.
    static constexpr int kLowestSixteenths = -55 * 16;
    static constexpr int kHighestSixteenths = 125 * 16;

    // The temperature by the family's format: a DS18S20's sixteenths from its counts (its half degrees when they
    // are not valid); a DS18B20's, DS1822's or DS1825's register with the bits below the resolution its
    // configuration byte sets cleared (they are undefined). Empty for another family, and for a register outside
    // -55..+125 °C.
    std::optional<Temperature> temperature(Thermometer family) const {
        Temperature t;
        switch (family) {
        case Thermometer::DS18S20:
            t = countsValid() ? Temperature{sixteenths(), 1} : Temperature{temperatureHalfDegrees() * 8, 8};
            if (temperatureHalfDegrees() * 8 < kLowestSixteenths || temperatureHalfDegrees() * 8 > kHighestSixteenths)
                return std::nullopt;
            return t;
        case Thermometer::DS18B20:
        case Thermometer::DS1822:
        case Thermometer::DS1825: {
            // Configuration bits 6..5: 9, 10, 11 or 12 bits of resolution.
            const int undefined = 3 - ((bytes[4] >> 5) & 3);
            const int raw = temperatureRegister();
            t = Temperature{raw - (raw & ((1 << undefined) - 1)), 1 << undefined};
            if (raw < kLowestSixteenths || raw > kHighestSixteenths)
                return std::nullopt;
            return t;
        }
        case Thermometer::Other:
            break;
        }
        return std::nullopt;
    }

    bool crcOk() const { return crc8(std::span(bytes).first(8)) == bytes[8]; }
    // The temperature register, signed: half degrees Celsius on a DS18S20, sixteenths on the others.
    int16_t temperatureRegister() const {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[1] << 8 | bytes[0]));
    }
    // A DS18S20's temperature register, in half degrees Celsius.
    int16_t temperatureHalfDegrees() const { return temperatureRegister(); }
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
