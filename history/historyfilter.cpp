// Which rows and events the history keeps of what the monitor reports.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyfilter.h"

namespace es1wr {

QString HistoryFilter::key(const BoardKey& board, int channel) {
    return board.device + u'\n' + QString::number(board.address) + u'\n' + QString::number(channel);
}

HistoryRow HistoryFilter::row(const BoardKey& board, const SensorReading& r) {
    HistoryRow row;
    row.msecs = r.time.toMSecsSinceEpoch();
    row.board = board;
    row.channel = r.channel;
    row.present = r.present;
    if (r.present) {
        row.rom = r.rom.name();
        row.celsius = r.celsius();
        row.alarm = r.alarmOn(); // rows are kept of converted readings only, whose alarm is known
        row.th = r.th();
        row.tl = r.tl();
    }
    return row;
}

void HistoryFilter::board(const BoardKey& board, const BoardStatus& status, Output& out) {
    const QString k = key(board, -1);
    const auto was = m_answering.constFind(k);
    // A board first seen silent is told too: the history then says why its channels have no readings.
    const bool changed = was == m_answering.constEnd() ? !status.answering : *was != status.answering;
    m_answering.insert(k, status.answering);
    if (!changed)
        return;
    HistoryEvent e;
    e.msecs = status.time.toMSecsSinceEpoch();
    e.board = board;
    e.kind = status.answering ? HistoryEvent::Kind::BoardBack : HistoryEvent::Kind::BoardSilent;
    out.events.push_back(e);
}

void HistoryFilter::reading(const BoardKey& board, const SensorReading& reading, Output& out) {
    // Before its first conversion a sensor holds the power-on value: no temperature to keep.
    if (reading.present && !reading.converted)
        return;
    if (reading.channel != 0 && reading.channel != 1)
        return;
    const HistoryRow r = row(board, reading);
    Channel& ch = m_channels[key(board, reading.channel)];
    // A reading older than the one before it: the clock was stepped back, and the row is due at once (the minute
    // then counts from there, not from a row that seems to lie in the future).
    const bool steppedBack = ch.seen && r.msecs < *ch.seen;
    ch.seen = r.msecs;
    const std::optional<HistoryRow>& last = ch.written;
    if (last && r.msecs == last->msecs)
        return; // the table keeps one row per channel and moment
    // A sensor that went, came, or was replaced by another one on the same line. A board's silence empties its
    // lines too: that is the board's own event, and the same sensor answering with its board is no news.
    const bool boardSilent = !m_answering.value(key(board, -1), true);
    if (last && last->present && !r.present) {
        if (boardSilent)
            ch.romBeforeSilence = last->rom;
        else
            out.events.push_back({r.msecs, board, r.channel, HistoryEvent::Kind::SensorGone, last->rom});
    }
    if (last && r.present && (!last->present || last->rom != r.rom)) {
        if (last->present)
            out.events.push_back({r.msecs, board, r.channel, HistoryEvent::Kind::SensorGone, last->rom});
        if (ch.romBeforeSilence != r.rom)
            out.events.push_back({r.msecs, board, r.channel, HistoryEvent::Kind::SensorBack, r.rom});
        ch.romBeforeSilence.clear();
    }
    if (last && last->sameReading(r) && !steppedBack && r.msecs - last->msecs < kKeepAliveMsecs)
        return;
    out.rows.push_back(r);
    ch.written = r;
}

void HistoryFilter::threshold(const BoardKey& board, const ThresholdResult& result, qint64 msecs, Output& out) {
    if (result.outcome != ThresholdResult::Outcome::Written)
        return;
    HistoryEvent e;
    e.msecs = msecs;
    e.board = board;
    e.channel = result.channel;
    e.kind = HistoryEvent::Kind::ThresholdsWritten;
    e.detail = QStringLiteral("TH %1, TL %2").arg(result.th).arg(result.tl);
    out.events.push_back(e);
}

} // namespace es1wr
