// A reading's texts that every output shares: the temperature as a number, the family, the alarm and releases, the
// same whatever the locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/sensorreading.h"

#include <QString>

#include <cstdint>

namespace es1wr {

class SensorTexts {
public:
    // A temperature as a number leaves the program: every digit it has, at most four decimals and at least one
    // ("28.375", "21.0", "-0.0625"), with a full stop whatever the locale. Sixteenths of a degree Celsius, and
    // their Fahrenheit conversions, are exact in four decimals.
    static QString number(double degrees);
    // The family of a sensor in words: "DS18S20", "DS18B20", "DS1822", "DS1825", or "a 1-Wire device of family 3a".
    static QString family(const RomCode& rom);
    // "alarm on", "alarm off", or "alarm not read yet" while a clear flag says nothing yet.
    static QString alarm(SensorReading::Alarm alarm);
    // A release as three characters: the character of code 48 + tens, a full stop, that of 48 + units. Each
    // code is taken modulo 256 and read as Latin-1, so 0..9 give the digits and anything else shows as it is.
    static QString release(int32_t tens, int32_t units);
};

} // namespace es1wr
