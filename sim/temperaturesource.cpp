// Fixed or drifting temperatures for the simulated sensors.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/temperaturesource.h"

#include <cmath>
#include <numbers>

namespace es1wr {

TemperatureSource TemperatureSource::fixed(double celsius) {
    TemperatureSource source;
    source.m_low = source.m_high = celsius;
    return source;
}

TemperatureSource TemperatureSource::drift(double low, double high, std::chrono::milliseconds period, double phase) {
    TemperatureSource source;
    source.m_low = low;
    source.m_high = high;
    source.m_period = period;
    source.m_phase = phase;
    return source;
}

double TemperatureSource::at(SimTime now) const {
    // A fixed source keeps the default period of 0 and returns here. A drift given a zero or
    // negative period also stays at its low bound, so the division below has a positive divisor.
    if (m_period.count() <= 0)
        return m_low;
    const double ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    const double turns = ms / static_cast<double>(m_period.count()) + m_phase;
    // With low 20, high 30 and phase 0, a quarter turn gives 25, half a turn 30 and a full turn 20
    // again.
    return m_low + (m_high - m_low) * (1.0 - std::cos(2.0 * std::numbers::pi * turns)) / 2.0;
}

} // namespace es1wr
