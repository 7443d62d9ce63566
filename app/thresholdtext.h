// Converts what the user typed as a TH or TL threshold into the byte the sensor holds.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace es1wr {

class ThresholdText {
public:
    // Leading spaces are skipped; then a decimal integer with an optional sign, or a hexadecimal one after
    // "$", "x", "X", "0x" or "0X" (eight digits with the first one 8 or more are negative, two's complement).
    // Nothing may follow. The integer must fit the sensor's signed byte, -128..127; anything else is no value.
    static std::optional<int32_t> toInteger(QStringView text);
    // The integer as the sensor's byte; when there is none, why says what is wrong ("is not an integer", ...).
    static std::optional<uint8_t> toByte(QStringView text, QString* why = nullptr);
};

} // namespace es1wr
