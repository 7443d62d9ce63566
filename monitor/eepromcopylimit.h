// How often a sensor's EEPROM may be written: a few copies at once, then one every few hours, whoever asks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"

#include <chrono>
#include <map>
#include <optional>

namespace es1wr {

// A DS18S20's EEPROM endures about 50,000 copies. kBurst copies may go out at once (setting a sensor up by hand);
// after that one more every kEvery. A flood that never stops so wears 6 copies a day, about 2,200 a year: the
// sensor still lasts over 20 years. Per sensor (its ROM code), from every source (the window, es1wr-cli set, MQTT).
class EepromCopyLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBurst = 16;
    static constexpr std::chrono::hours kEvery{4};

    // Nothing when a copy to the sensor may go out at now, else how long until the next may.
    std::optional<Clock::duration> wait(const RomCode& rom, Clock::time_point now) const;
    // A copy went out to the sensor at now.
    void take(const RomCode& rom, Clock::time_point now);

private:
    // Per sensor, the time at which its bucket is full again (the "theoretical arrival time" of a GCRA limiter).
    std::map<std::array<uint8_t, 8>, Clock::time_point> m_full;
};

} // namespace es1wr
