// Which rows and events the history keeps of what the monitor reports: a row when anything of a sensor's reading
// changes and one a minute while nothing does; the events the line's event detector tells of (a board silent or
// back, a sensor gone, back or replaced, an alarm on or off), and thresholds written.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyrecord.h"
#include "monitor/sensorevent.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdresult.h"

#include <QHash>

#include <vector>

namespace es1wr {

class HistoryFilter {
public:
    // The longest a channel goes without a row while nothing changes.
    static constexpr qint64 kKeepAliveMsecs = 60'000;

    struct Output {
        std::vector<HistoryRow> rows;
        std::vector<HistoryEvent> events;
        bool empty() const { return rows.empty() && events.empty(); }
    };

    void reading(const BoardKey& board, const SensorReading& reading, Output& out);
    void threshold(const BoardKey& board, const ThresholdResult& result, qint64 msecs, Output& out);
    // Every event is kept, of the board it names.
    static void events(const std::vector<SensorEvent>& events, Output& out);

    // The row of a reading as the store keeps it.
    static HistoryRow row(const BoardKey& board, const SensorReading& reading);

private:
    struct Channel {
        std::optional<HistoryRow> written; // the last row written
        std::optional<qint64> seen;        // the time of the last reading
    };
    static QString key(const BoardKey& board, int channel);

    QHash<QString, Channel> m_channels;
};

} // namespace es1wr
