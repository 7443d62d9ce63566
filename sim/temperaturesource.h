// The temperature a simulated sensor feels: a fixed value or a slow, smooth drift between two bounds.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/simtime.h"

#include <chrono>

namespace es1wr {

class TemperatureSource {
public:
    static TemperatureSource fixed(double celsius);
    // A cosine swing from low (at phase 0) to high and back once per period, so a person watching sees it move.
    static TemperatureSource drift(double low, double high, std::chrono::milliseconds period, double phase = 0.0);

    double at(SimTime now) const;

private:
    double m_low = 25.0;
    double m_high = 25.0;
    std::chrono::milliseconds m_period{0}; // 0: fixed at m_low
    double m_phase = 0.0;
};

} // namespace es1wr
