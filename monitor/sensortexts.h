// The texts the window shows: ROM code, temperature, thresholds, alarm and releases, the same whatever the locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/sensorreading.h"

#include <QString>

#include <array>
#include <cstdint>

namespace es1wr {

class SensorTexts {
public:
    // Eight right-justified 4-character pieces, byte 7 first and byte 0 last.
    static QString romCode(const std::array<uint8_t, 8>& rom);
    // The DS18S20 register (0.5 °C a step) with one decimal and a full stop.
    static QString temperature(uint8_t lsb, uint8_t msb);
    // A temperature as a number leaves the program: every digit it has, at most four decimals and at least one
    // ("28.375", "21.0", "-0.0625"), with a full stop whatever the locale. Sixteenths of a degree Celsius, and
    // their Fahrenheit conversions, are exact in four decimals.
    static QString number(double degrees);
    // The family of a sensor in words: "DS18S20", "DS18B20", "DS1822", "DS1825", or "a 1-Wire device of family 3a".
    static QString family(const RomCode& rom);
    // Half degrees Celsius as the window's temperature box shows them, with one decimal and a full stop.
    static QString halfDegrees(int halves);
    // A signed byte, right-justified in 8 characters.
    static QString threshold(uint8_t value);
    // "alarm on", "alarm off", or "alarm not read yet" while a clear flag says nothing yet.
    static QString alarm(SensorReading::Alarm alarm);
    // A release as three characters: the character of code 48 + tens, a full stop, that of 48 + units. Each
    // code is taken modulo 256 and read as Latin-1, so 0..9 give the digits and anything else shows as it is.
    static QString release(int32_t tens, int32_t units);
    // The link library's release number (21 is "2.1"); units keep the sign of the number.
    static QString libraryRelease(int32_t release);
};

} // namespace es1wr
