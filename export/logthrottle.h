// Keeps a flood of like log lines (MQTT commands and their results) to one line an interval, with their count.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <vector>

namespace es1wr {

// Lines under one key (a kind of line of a board's channel) pass as long as at most `burst` come in an interval.
// Beyond that the key floods: its lines are held back and counted, and summed up once per interval, until an
// interval passes without one.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict {
        Log,        // log the line
        FloodStart, // held back, the first of a flood: say that such lines are summed up once an interval now
        Hold,       // held back: counted, not logged
    };
    struct Summary {
        QString key;
        int count = 0; // lines held back
        QString last;  // the latest of them
    };

    explicit LogThrottle(Clock::duration interval) : m_interval(interval) {}

    Verdict admit(const QString& key, int burst, const QString& line, Clock::time_point now);
    // The keys whose interval is over with lines held back; each then starts a new interval, still flooding.
    std::vector<Summary> takeSummaries(Clock::time_point now);
    Clock::duration interval() const { return m_interval; }

private:
    struct Key {
        Clock::time_point start;
        int lines = 0;
        bool flooding = false;
        int held = 0;
        QString last;
    };
    Clock::duration m_interval;
    std::map<QString, Key> m_keys;
};

} // namespace es1wr
