// Temperatures in °F for a user who asks for them: the one place where °C become °F and °F thresholds whole °C.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace es1wr {

class Fahrenheit {
public:
    // A temperature in °C, in °F. Sixteenths of a degree Celsius become exact four-decimal numbers of °F.
    static double fromCelsius(double celsius) { return celsiusDifference(celsius) + 32.0; }
    // A difference of temperatures (a resolution) in °C, in °F.
    static double celsiusDifference(double celsius) { return celsius * 9.0 / 5.0; }

    struct Threshold {
        int8_t celsius = 0;   // the nearest whole °C, halves away from zero
        double exact = 0.0;   // the °C before rounding
        bool rounded = false; // whether they differ
    };
    // A threshold given in thousandths of a °F, as the whole °C a sensor holds; nothing outside -128..127 once
    // rounded. Counted in integers, so that 32.9 °F is 0.5 °C exactly and goes to 1.
    static std::optional<Threshold> threshold(qint64 thousandths);
};

} // namespace es1wr
