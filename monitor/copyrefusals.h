// Threshold writes the EEPROM copy limit refuses: the reason each is given, and the log, one line for a flood.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/copylimitstore.h"
#include "monitor/logthrottle.h"
#include "monitor/thresholdresult.h"

#include <chrono>

namespace es1wr {

class CopyRefusals {
public:
    // Refused copies per sensor: the first logged, a flood's others summed up once this interval (its tail too, at
    // the tick after the interval or when this goes).
    static constexpr std::chrono::minutes kFloodLogInterval{1};

    // Makes the result a refusal that says when the sensor's next copy may be, and logs it.
    void refuse(ThresholdResult& result, const RomCode& rom, CopyLimitStore::Clock::duration wait);
    // A flood of refusals is summed up also when none follows it (at the end of each cycle).
    void tick(std::chrono::steady_clock::time_point now) { m_log.tick(now); }

private:
    static void logSummary(const LogThrottle::Summary& summary);
    LogThrottle m_log{kFloodLogInterval, &CopyRefusals::logSummary};
};

} // namespace es1wr
