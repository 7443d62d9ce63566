// Keeps a flood of like log lines (refused writes, MQTT commands and their results) to one line an interval, with
// their count.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/logthrottle.h"

namespace es1wr {

LogThrottle::~LogThrottle() {
    end();
}

LogThrottle::Verdict LogThrottle::admit(const QString& key, int burst, const QString& line, Clock::time_point now) {
    auto [it, added] = m_keys.try_emplace(key);
    Key& k = it->second;
    if (added || now - k.start >= m_interval) {
        // A whole interval without a held-back line ends a flood; a summary still due is given first.
        if (k.held == 0) {
            k.flooding = false;
            k.lines = 0;
        }
        if (!k.flooding)
            k.start = now;
    }
    if (!k.flooding && ++k.lines <= burst)
        return Verdict::Log;
    ++k.held;
    k.last = line;
    if (!k.flooding) {
        k.flooding = true;
        return Verdict::FloodStart;
    }
    return Verdict::Hold;
}

std::vector<LogThrottle::Summary> LogThrottle::takeSummaries(Clock::time_point now) {
    std::vector<Summary> out;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        Key& k = it->second;
        if (now - k.start < m_interval) {
            ++it;
            continue;
        }
        if (k.held > 0) {
            out.push_back({it->first, k.held, k.last});
            k.held = 0;
            k.start = now;
            ++it;
        } else {
            it = m_keys.erase(it); // quiet for a whole interval: the flood is over
        }
    }
    return out;
}

std::vector<LogThrottle::Summary> LogThrottle::takeAll() {
    std::vector<Summary> out;
    for (const auto& [key, k] : m_keys)
        if (k.held > 0)
            out.push_back({key, k.held, k.last});
    m_keys.clear();
    return out;
}

void LogThrottle::tick(Clock::time_point now) {
    if (m_keys.empty() || !m_tell)
        return;
    for (const Summary& s : takeSummaries(now))
        m_tell(s);
}

void LogThrottle::end() {
    if (!m_tell)
        return;
    for (const Summary& s : takeAll())
        m_tell(s);
}

} // namespace es1wr
