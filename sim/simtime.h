// The virtual board's clock: every model takes "now" as a parameter, so tests drive time by hand.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace es1wr {

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

} // namespace es1wr
