// The lines of a history chart, built from a channel's rows for a time range and a width in pixels.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyseries.h"

#include <algorithm>

namespace es1wr {

// The end is kept at least 1 ms after the start and the columns at 1 or more, because columnOf()
// divides by the range and endAlarm() by the columns.
HistorySeries::HistorySeries(qint64 from, qint64 to, int columns)
    : m_from(from), m_to(std::max(to, from + 1)), m_columns(std::max(columns, 1)) {}

// Over 0 to 1000 with 10 columns, t = 250 gives 2.5 and so column 2; t = 1000 would give 10 and is
// held to 9, the last.
int HistorySeries::columnOf(qint64 t) const {
    const auto c = static_cast<double>(t - m_from) * m_columns / static_cast<double>(m_to - m_from);
    return std::clamp(static_cast<int>(c), 0, m_columns - 1);
}

void HistorySeries::see(double v) {
    m_low = m_low ? std::min(*m_low, v) : v;
    m_high = m_high ? std::max(*m_high, v) : v;
}

// Writes the column's lowest and highest reading in order of time, so that x never runs backwards
// along the line. Index -1 marks a column already written, which makes a second call harmless.
void HistorySeries::flushColumn() {
    if (m_column.index < 0)
        return;
    QList<QPointF>& line = m_temperature.back();
    const QPointF low(static_cast<double>(m_column.minT), m_column.minV);
    const QPointF high(static_cast<double>(m_column.maxT), m_column.maxV);
    if (m_column.minV == m_column.maxV) {
        line.append(low);
    } else if (m_column.minT <= m_column.maxT) {
        line.append(low);
        line.append(high);
    } else {
        line.append(high);
        line.append(low);
    }
    m_column.index = -1;
}

// The line of the last reading runs on to t (the next row's time, an absence, or now).
void HistorySeries::extend(qint64 t) {
    if (!m_open || !m_last)
        return;
    // The waiting column goes first: its points are earlier than the end point appended below.
    flushColumn();
    const auto x = static_cast<double>(clamp(t));
    QList<QPointF>& line = m_temperature.back();
    if (line.isEmpty() || line.back().x() < x)
        line.append(QPointF(x, m_last->celsius));
    for (auto* steps : {&m_th, &m_tl}) {
        const double v = steps == &m_th ? m_last->th : m_last->tl;
        if (steps->back().back().x() < x)
            steps->back().append(QPointF(x, v));
    }
}

// The line must still be open when extend() runs, as it does nothing otherwise; so m_open is
// cleared last.
void HistorySeries::breakLines(qint64 at) {
    extend(at);
    endAlarm(at);
    m_open = false;
}

void HistorySeries::startAlarm(qint64 t) {
    if (!m_alarmFrom)
        m_alarmFrom = clamp(t);
}

void HistorySeries::endAlarm(qint64 t) {
    if (!m_alarmFrom)
        return;
    const Span span{*m_alarmFrom, clamp(t)};
    m_alarmFrom.reset();
    // An hour over 600 columns makes a pixel 6000 ms: an alarm back on within 6 s of the last
    // span's end lengthens that span instead of adding one.
    const qint64 pixel = (m_to - m_from) / m_columns;
    if (!m_alarms.empty() && span.from - m_alarms.back().to <= pixel)
        m_alarms.back().to = span.to;
    else
        m_alarms.push_back(span);
}

void HistorySeries::add(const HistoryRow& row) {
    if (row.msecs >= m_to)
        return;
    // Rows at 0 and 100,000 ms are more than 90,000 apart: the old line ends at 0, its last
    // reading, and a new one begins at 100,000.
    if (m_last && m_open && row.msecs - m_last->msecs > kStaleMsecs)
        breakLines(m_last->msecs);
    if (!row.present) {
        breakLines(row.msecs);
        m_last = row;
        return;
    }
    // A row from before the range is moved to its start, so the line begins at the left edge with
    // the value that held there.
    const qint64 t = clamp(row.msecs);
    if (!m_open) {
        m_temperature.emplace_back();
        m_th.emplace_back();
        m_tl.emplace_back();
        m_open = true;
        m_th.back().append(QPointF(static_cast<double>(t), row.th));
        m_tl.back().append(QPointF(static_cast<double>(t), row.tl));
    } else {
        // TH and TL are steps: the old value up to the change, the new one from it.
        for (auto* steps : {&m_th, &m_tl}) {
            const double before = steps == &m_th ? m_last->th : m_last->tl;
            const double now = steps == &m_th ? row.th : row.tl;
            if (before != now) {
                steps->back().append(QPointF(static_cast<double>(t), before));
                steps->back().append(QPointF(static_cast<double>(t), now));
            }
        }
    }
    if (row.alarm)
        startAlarm(t);
    else
        endAlarm(t);
    see(row.celsius);
    see(row.th);
    see(row.tl);

    const int c = columnOf(t);
    // After a flush the index is -1, which columnOf() never returns, so the first reading of a new
    // line starts a fresh column.
    if (c != m_column.index) {
        flushColumn();
        m_column = {c, t, t, row.celsius, row.celsius};
    } else {
        if (row.celsius < m_column.minV)
            m_column.minV = row.celsius, m_column.minT = t;
        if (row.celsius > m_column.maxV)
            m_column.maxV = row.celsius, m_column.maxT = t;
    }
    m_last = row;
}

void HistorySeries::finish(qint64 now) {
    if (m_last && m_open) {
        const qint64 end = std::min(now, m_to);
        // Still current: drawn on to now; otherwise up to where the recording stopped.
        breakLines(end - m_last->msecs <= kStaleMsecs ? end : m_last->msecs);
    }
    flushColumn();
    // A line of a single point is drawn as nothing; its point stays, for the value range and the export.
}

// Works on a copy, so finish() ends the lines and the running alarm there, while this series can
// still take rows.
HistorySeries HistorySeries::shown(qint64 from, qint64 to, int columns, qint64 now) const {
    HistorySeries s = *this;
    s.m_from = from;
    s.m_to = std::max(to, from + 1);
    s.m_columns = std::max(columns, 1);
    s.finish(now);
    const auto fromX = static_cast<double>(from);
    // The range is taken anew from the points kept, or values cut off would still stretch it.
    s.m_low.reset();
    s.m_high.reset();
    for (auto* lines : {&s.m_temperature, &s.m_th, &s.m_tl}) {
        std::vector<QList<QPointF>> kept;
        for (QList<QPointF>& line : *lines) {
            const auto first =
                std::find_if(line.begin(), line.end(), [fromX](const QPointF& p) { return p.x() >= fromX; });
            if (first == line.end())
                continue; // over before the range
            // The value before the cut is carried over, not interpolated: (0, 20), (10, 25) cut at
            // 5 becomes (5, 20), (10, 25).
            if (first != line.begin()) {
                const double before = std::prev(first)->y();
                line.erase(line.begin(), first);
                if (line.front().x() > fromX)
                    line.prepend(QPointF(fromX, before));
            }
            for (const QPointF& p : line)
                s.see(p.y());
            kept.push_back(std::move(line));
        }
        *lines = std::move(kept);
    }
    std::erase_if(s.m_alarms, [from](const Span& span) { return span.to < from; });
    for (Span& span : s.m_alarms)
        span.from = std::max(span.from, from);
    return s;
}

std::optional<std::pair<double, double>> HistorySeries::valueRange() const {
    // see() sets both bounds together, so testing one is enough.
    if (!m_low)
        return std::nullopt;
    return std::make_pair(*m_low, *m_high);
}

// Counts temperature points only; a column not yet flushed is not among them.
std::size_t HistorySeries::pointCount() const {
    std::size_t n = 0;
    for (const auto& line : m_temperature)
        n += static_cast<std::size_t>(line.size());
    return n;
}

} // namespace es1wr
