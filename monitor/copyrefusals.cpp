// Threshold writes the EEPROM copy limit refuses: the reason each is given, and the log, one line for a flood.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/copyrefusals.h"

#include "monitor/eepromcopylimit.h"
#include "monitor/monitorlog.h"

namespace es1wr {

namespace {
QString duration(std::chrono::nanoseconds d) {
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(d).count();
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}
} // namespace

void CopyRefusals::refuse(ThresholdResult& result, const RomCode& rom, CopyLimitStore::Clock::duration wait) {
    result.outcome = ThresholdResult::Outcome::Refused;
    result.reason = QStringLiteral("the EEPROM of sensor %1 takes %2 copies at once, then one every %3 h; the next in "
                                   "%4: nothing written")
                        .arg(rom.name())
                        .arg(EepromCopyLimit::kBurst)
                        .arg(EepromCopyLimit::kEvery.count())
                        .arg(duration(wait));
    // A flood of commands gives one line per interval, not one per command.
    switch (m_log.admit(rom.name(), 1, result.reason, std::chrono::steady_clock::now())) {
    case LogThrottle::Verdict::Log:
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: %2").arg(result.channel + 1).arg(result.reason);
        break;
    case LogThrottle::Verdict::FloodStart:
        qCInfo(lcMonitor).noquote()
            << QStringLiteral("sensor %1: further refused writes are summed up once a minute").arg(rom.name());
        break;
    case LogThrottle::Verdict::Hold:
        break;
    }
}

void CopyRefusals::logSummary(const LogThrottle::Summary& summary) {
    qCInfo(lcMonitor).noquote() << QStringLiteral(
                                       "sensor %1: %2 more writes refused in the last minute, the latest: %3")
                                       .arg(summary.key)
                                       .arg(summary.count)
                                       .arg(summary.last);
}

} // namespace es1wr
