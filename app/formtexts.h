// The texts of the window's fixed boxes: ROM code, temperature register, thresholds and the library's release, the
// same whatever the locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace es1wr {

class FormTexts {
public:
    // Eight right-justified 4-character pieces, byte 7 first and byte 0 last.
    static QString romCode(const std::array<uint8_t, 8>& rom);
    // The DS18S20 register (0.5 °C a step) with one decimal and a full stop.
    static QString temperature(uint8_t lsb, uint8_t msb);
    // Half degrees Celsius as the window's temperature box shows them, with one decimal and a full stop.
    static QString halfDegrees(int halves);
    // A signed byte, right-justified in 8 characters.
    static QString threshold(uint8_t value);
    // The link library's release number (21 is "2.1"); units keep the sign of the number.
    static QString libraryRelease(int32_t release);
};

} // namespace es1wr
