// How often a sensor's EEPROM may be written: a few copies at once, then one every few hours, whoever asks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <ctime>
#include <optional>

namespace es1wr {

// A DS18S20's EEPROM endures about 50,000 copies. kBurst copies may go out at once (setting a sensor up by hand);
// after that one more every kEvery. A flood that never stops so wears 6 copies a day, about 2,200 a year: the
// sensor still lasts over 20 years. Per sensor (its ROM code), from every source (the window, es1wr-cli set, MQTT);
// CopyLimitStore keeps each sensor's bucket where every program sees it.
class EepromCopyLimit {
public:
    // Time since the machine booted, suspend included: a step of the wall clock refills no bucket.
    struct Clock {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<Clock>;
        static constexpr bool is_steady = true;
        static time_point now() noexcept {
            timespec ts{};
            clock_gettime(CLOCK_BOOTTIME, &ts);
            return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
        }
    };
    static constexpr int kBurst = 16;
    static constexpr std::chrono::hours kEvery{4};

    // A sensor's bucket is the time at which it is full again (the "theoretical arrival time" of a GCRA limiter);
    // none: full. Nothing when a copy may go out at now, else how long until the next may. burst: copies at once.
    static std::optional<Clock::duration> wait(std::optional<Clock::time_point> full, Clock::time_point now,
                                               int burst = kBurst);
    // The bucket after a copy went out at now.
    static Clock::time_point take(std::optional<Clock::time_point> full, Clock::time_point now);
};

} // namespace es1wr
