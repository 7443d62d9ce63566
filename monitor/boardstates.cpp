// What is known of each board a front end polls, kept from its cycle results: one copy for every exporter.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardstates.h"

namespace es1wr {

void BoardStates::cycle(const CycleResult& result) {
    const QString key = result.id.key();
    boardStatus(key, result.board);
    for (const auto& r : result.readings)
        if (r)
            sensorReading(key, *r);
}

void BoardStates::boardStatus(const QString& key, const BoardStatus& status) {
    State& s = m_states[key];
    s.seen = true;
    s.answering = status.answering;
    if (!status.answering)
        s.last = {};
    if (status.release)
        s.release = status.release;
}

void BoardStates::sensorReading(const QString& key, const SensorReading& reading) {
    const auto it = m_states.find(key);
    if (it == m_states.end() || !it->second.answering || (reading.channel != 0 && reading.channel != 1))
        return;
    it->second.last[static_cast<size_t>(reading.channel)] = reading;
}

const BoardStates::State* BoardStates::find(const QString& key) const {
    const auto it = m_states.find(key);
    return it == m_states.end() ? nullptr : &it->second;
}

} // namespace es1wr
