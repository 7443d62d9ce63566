// Reads the rows of a history chart off the GUI thread and builds its lines.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/historychartreader.h"

#include <QDateTime>

namespace es1wr {

namespace {

constexpr qint64 kHour = 3'600'000;
constexpr qint64 kDay = 24 * kHour;

} // namespace

HistoryChartReader::HistoryChartReader(const QString& path, const BoardKey& board, int channel,
                                       std::shared_ptr<const std::atomic<quint64>> latest)
    : m_path(path), m_board(board), m_channel(channel), m_latest(std::move(latest)) {}

HistoryChartReader::~HistoryChartReader() = default;

HistoryChartReader::Range HistoryChartReader::openingRange(qint64 now) {
    const auto first = m_store.firstRowTime(m_board, m_channel);
    const qint64 held = first ? now - *first : 0;
    if (held <= kHour)
        return Range::Hour;
    return held <= kDay ? Range::Day : Range::Week;
}

void HistoryChartReader::read(const Request& request) {
    if (superseded(request.generation))
        return;
    Answer answer;
    answer.generation = request.generation;
    answer.range = request.range.value_or(Range::Hour);
    if (!m_store.isOpen()) {
        const HistoryStore::Status status = m_store.open(m_path, HistoryStore::Access::Read);
        if (!status.ok()) {
            m_open.reset();
            answer.problem =
                status.problem == HistoryStore::Problem::Missing ? QStringLiteral("Nothing recorded yet") : status.text;
            emit answered(answer);
            return;
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Range range = request.range ? *request.range : openingRange(now);
    answer.range = range;
    const int columns = std::max(request.columns, 1);
    qint64 from = 0;
    qint64 to = now;
    if (request.zoom) {
        std::tie(from, to) = *request.zoom;
    } else {
        switch (range) {
        case Range::Hour:
            from = now - kHour;
            break;
        case Range::Day:
            from = now - kDay;
            break;
        case Range::Week:
            from = now - 7 * kDay;
            break;
        case Range::All:
            // The store's oldest row as it was when the range was read whole; trimmed rows are gone from the lines
            // by the next whole read.
            from = m_open && !request.whole && m_openRange == Range::All
                       ? m_openFrom
                       : std::min(m_store.firstRowTime(m_board, m_channel).value_or(now - kHour), now - kHour);
            break;
        }
    }

    const auto add = [this, &answer, &request](const HistoryRow& row) {
        if (superseded(request.generation))
            return false;
        m_open->add(row);
        if (row.present)
            m_rom = row.rom;
        m_lastRow = row.msecs;
        ++answer.rowsRead;
        return true;
    };
    const bool newerRows = m_open && !request.whole && !request.zoom && m_openRange == range &&
                           m_openColumns == columns && now < m_openUntil;
    bool read = false;
    if (newerRows) {
        read = m_store.readRows(m_board, m_channel, m_lastRow + 1, now, add);
    } else {
        // The lines run on over a quarter more than the range, so that the rows of the next minutes (or days) are
        // added to them; a zoomed range stays where it is.
        const qint64 span = std::max<qint64>(to - from, 1);
        const int more = request.zoom ? 0 : columns / 4;
        m_openUntil = to + span * more / columns;
        m_open.emplace(from, m_openUntil, columns + more);
        m_openRange = range;
        m_openColumns = columns;
        m_openFrom = from;
        m_lastRow = from - 1;
        m_rom.clear();
        if (const auto before = m_store.rowBefore(m_board, m_channel, from))
            add(*before);
        read = m_store.readRows(m_board, m_channel, from, to, add);
        if (request.zoom)
            m_openUntil = 0; // the next look reads whole
    }
    if (!read && superseded(request.generation)) {
        m_open.reset(); // read in part: read whole the next time
        return;
    }
    answer.series = m_open->shown(from, to, columns, now);
    answer.rom = m_rom;
    if (!read) {
        m_open.reset();
        answer.problem = m_store.lastError().text;
        m_store.close(); // opened again at the next look
    }
    emit answered(answer);
}

} // namespace es1wr
