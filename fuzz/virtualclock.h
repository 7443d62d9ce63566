// A steady clock that the fuzz targets run forward instead of waiting, so time-outs cost no time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// The transport reads std::chrono::steady_clock and sleeps with std::this_thread; both end in the C library's
// clock_gettime(CLOCK_MONOTONIC) and nanosleep, which virtualclock.cpp replaces in a fuzz target. The clock is
// the real one plus an offset that only grows, so it never runs backwards. While a Scope is alive on a thread,
// that thread sees the real clock as it was when the Scope began, plus the offset: its sleeps add their length
// to the offset and return at once, and nothing else moves its clock. Every other sleep and clock is real.
namespace VirtualClock {

void advance(std::chrono::nanoseconds by);

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace VirtualClock
