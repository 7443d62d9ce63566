// The temperature a simulated sensor feels: a fixed value or a slow, smooth drift between two bounds.
#pragma once

#include "simtime.h"

#include <chrono>

class TemperatureSource {
public:
    static TemperatureSource fixed(double celsius);
    // A cosine swing from low (at phase 0) to high and back once per period, so a person watching sees it move.
    static TemperatureSource drift(double low, double high, std::chrono::milliseconds period, double phase = 0.0);

    double at(SimTime now) const;
    bool drifting() const { return m_drifting; }
    double low() const { return m_low; }
    double high() const { return m_high; }
    std::chrono::milliseconds period() const { return m_period; }

private:
    bool m_drifting = false;
    double m_low = 25.0;
    double m_high = 25.0;
    std::chrono::milliseconds m_period{60000};
    double m_phase = 0.0;
};
