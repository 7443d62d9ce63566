// The lines of a history chart, built from a channel's rows for a time range and a width in pixels: the
// temperature as at most a min/max pair per pixel column, broken where the sensor was absent or nothing was
// recorded, TH and TL as step lines, and the spans of the alarm.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyrecord.h"

#include <QList>
#include <QPointF>

#include <optional>
#include <vector>

namespace es1wr {

class HistorySeries {
public:
    // A reading stands until the next row, but no longer than this: the recorder writes one a minute while nothing
    // changes, so a longer silence means nothing was recorded (the program was not running).
    static constexpr qint64 kStaleMsecs = 90'000;

    struct Span {
        qint64 from = 0;
        qint64 to = 0;
        bool operator==(const Span&) const = default;
    };

    // Points are (UTC milliseconds, °C). columns: the pixel columns of the plot area, at least 1.
    HistorySeries(qint64 from, qint64 to, int columns);

    // Rows oldest first; the last row before from may come first (it gives the value at from).
    void add(const HistoryRow& row);
    // Ends the lines: a reading still current at now (not stale) is drawn on to min(now, to).
    void finish(qint64 now);
    // This series as a chart of [from, to) with that many columns shows it, finished at now, while this one stays
    // open for newer rows: a series built for a longer range can follow a range that moves on with the present.
    // What lies before from is cut off; a line running across from starts there, at the value it had.
    HistorySeries shown(qint64 from, qint64 to, int columns, qint64 now) const;

    qint64 from() const { return m_from; }
    qint64 to() const { return m_to; }
    // Each a connected line; between two of them the sensor was absent or nothing was recorded.
    const std::vector<QList<QPointF>>& temperature() const { return m_temperature; }
    const std::vector<QList<QPointF>>& th() const { return m_th; }
    const std::vector<QList<QPointF>>& tl() const { return m_tl; }
    // Spans closer together than a pixel column are drawn as one.
    const std::vector<Span>& alarms() const { return m_alarms; }
    // The lowest and highest of the temperatures and thresholds drawn, when anything is drawn.
    std::optional<std::pair<double, double>> valueRange() const;
    std::size_t pointCount() const;

private:
    struct Column {
        int index = -1;
        qint64 minT = 0, maxT = 0;
        double minV = 0, maxV = 0;
    };
    qint64 clamp(qint64 t) const { return std::min(std::max(t, m_from), m_to); }
    int columnOf(qint64 t) const;
    void flushColumn();
    void breakLines(qint64 at);
    void startAlarm(qint64 t);
    void endAlarm(qint64 t);
    void extend(qint64 t);
    void see(double v);

    qint64 m_from;
    qint64 m_to;
    int m_columns;
    std::vector<QList<QPointF>> m_temperature, m_th, m_tl;
    std::vector<Span> m_alarms;
    std::optional<HistoryRow> m_last; // the last row added, while the line runs on
    bool m_open = false;              // a line is being drawn
    std::optional<qint64> m_alarmFrom;
    Column m_column;
    std::optional<double> m_low, m_high;
};

} // namespace es1wr
