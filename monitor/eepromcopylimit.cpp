// How often a sensor's EEPROM may be written: a few copies at once, then one every few hours, whoever asks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/eepromcopylimit.h"

#include <algorithm>

namespace es1wr {

std::optional<EepromCopyLimit::Clock::duration> EepromCopyLimit::wait(std::optional<Clock::time_point> full,
                                                                      Clock::time_point now, int burst) {
    if (!full)
        return std::nullopt;
    // Each copy fills kEvery of the bucket; it holds burst of them.
    const auto held = std::max(*full, now) - now;
    const auto room = Clock::duration((burst - 1) * kEvery);
    if (held <= room)
        return std::nullopt;
    return held - room;
}

EepromCopyLimit::Clock::time_point EepromCopyLimit::take(std::optional<Clock::time_point> full, Clock::time_point now) {
    return std::max(full.value_or(now), now) + kEvery;
}

} // namespace es1wr
