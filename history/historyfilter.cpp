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

void HistoryFilter::events(const std::vector<SensorEvent>& events, Output& out) {
    using Kind = SensorEvent::Kind;
    for (const SensorEvent& e : events) {
        HistoryEvent h;
        h.msecs = e.time.toMSecsSinceEpoch();
        h.board = BoardKey::of(e.board);
        h.channel = e.channel;
        if (e.ofSensor())
            h.detail = e.rom.name();
        switch (e.kind) {
        case Kind::BoardSilent:
            h.kind = HistoryEvent::Kind::BoardSilent;
            break;
        case Kind::BoardBack:
            h.kind = HistoryEvent::Kind::BoardBack;
            break;
        case Kind::SensorGone:
            h.kind = HistoryEvent::Kind::SensorGone;
            break;
        case Kind::SensorBack:
            h.kind = HistoryEvent::Kind::SensorBack;
            break;
        case Kind::SensorReplaced:
            h.kind = HistoryEvent::Kind::SensorReplaced;
            h.detail += QStringLiteral(", was ") + e.previousRom.name();
            break;
        case Kind::AlarmOn:
            h.kind = HistoryEvent::Kind::AlarmOn;
            break;
        case Kind::AlarmOff:
            h.kind = HistoryEvent::Kind::AlarmOff;
            break;
        }
        out.events.push_back(h);
    }
}

void HistoryFilter::reading(const BoardKey& board, const SensorReading& reading, Output& out) {
    if (reading.channel != 0 && reading.channel != 1)
        return;
    // Before its first conversion a sensor holds the power-on value: no temperature to keep (nor of a family
    // whose temperature is not read).
    if (reading.present && !reading.hasTemperature())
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
