// The virtual board's clock: every model takes "now" as a parameter, so tests drive time by hand.
#pragma once

#include <chrono>

namespace es1wr {

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

} // namespace es1wr
