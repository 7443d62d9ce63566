// Tells from the monitor's results what changed that a person may act on.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/eventdetector.h"

namespace es1wr {

namespace {

SensorEvent sensorEvent(SensorEvent::Kind kind, const SensorReading& r) {
    SensorEvent e;
    e.kind = kind;
    e.time = r.time;
    e.channel = r.channel;
    e.rom = r.rom;
    e.name = r.name;
    if (r.present) {
        if (r.hasTemperature())
            e.celsius = r.celsius();
        e.th = r.th();
        e.tl = r.tl();
    }
    return e;
}

} // namespace

std::vector<SensorEvent> EventDetector::cycle(const CycleResult& result) {
    std::vector<SensorEvent> events = board(result.id, result.answering(), result.board.time);
    for (const auto& r : result.readings)
        if (r)
            for (SensorEvent& e : reading(result.id, *r))
                events.push_back(std::move(e));
    for (SensorEvent& e : events)
        e.boardName = result.boardName;
    return events;
}

std::vector<SensorEvent> EventDetector::board(const BoardId& id, bool answering, const QDateTime& time) {
    Board& b = m_boards[id];
    // A board first seen silent is news too: it says why its lines show nothing.
    const bool changed = b.known ? b.answering != answering : !answering;
    b.known = true;
    b.answering = answering;
    if (!changed)
        return {};
    SensorEvent e;
    e.kind = answering ? SensorEvent::Kind::BoardBack : SensorEvent::Kind::BoardSilent;
    e.time = time;
    e.board = id;
    return {e};
}

std::vector<SensorEvent> EventDetector::reading(const BoardId& id, const SensorReading& r) {
    using Kind = SensorEvent::Kind;
    using Alarm = SensorReading::Alarm;
    Board& b = m_boards[id];
    // A silent board's lines read as empty: what is known of its sensors stands until it answers again.
    if ((b.known && !b.answering) || (r.channel != 0 && r.channel != 1))
        return {};
    Line& line = b.lines[static_cast<std::size_t>(r.channel)];
    std::vector<SensorEvent> events;
    const bool sameSensor = line.present && r.present && line.rom == r.rom;
    if (line.known && !sameSensor) {
        if (line.present && !r.present) {
            SensorEvent gone = sensorEvent(Kind::SensorGone, r);
            gone.rom = line.rom;
            gone.name = line.name;
            events.push_back(gone);
        } else if (!line.present && r.present) {
            events.push_back(sensorEvent(Kind::SensorBack, r));
        } else if (line.present && r.present) {
            SensorEvent replaced = sensorEvent(Kind::SensorReplaced, r);
            replaced.previousRom = line.rom;
            events.push_back(replaced);
        }
    }
    // Another sensor (or none) starts with nothing known of its alarm.
    if (!sameSensor)
        line.alarm = Alarm::NotRead;
    if (r.present && r.alarm == Alarm::On && line.alarm != Alarm::On)
        events.push_back(sensorEvent(Kind::AlarmOn, r));
    else if (r.present && r.alarm == Alarm::Off && line.alarm == Alarm::On)
        events.push_back(sensorEvent(Kind::AlarmOff, r));
    line.known = true;
    line.present = r.present;
    line.rom = r.present ? r.rom : RomCode{};
    line.name = r.present ? r.name : QString();
    if (r.present && r.alarm != Alarm::NotRead)
        line.alarm = r.alarm;
    for (SensorEvent& e : events)
        e.board = id;
    return events;
}

} // namespace es1wr
