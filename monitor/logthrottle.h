// Keeps a flood of like log lines (refused writes, MQTT commands and their results) to one line an interval, with
// their count.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace es1wr {

// Lines under one key (a kind of line of a board's channel, a sensor) pass as long as at most `burst` come in an
// interval. Beyond that the key floods: its lines are held back and counted, and summed up once per interval, until
// an interval passes without one. A flood's tail is summed up too: once its interval is over, also when no line
// comes after it (at the next tick), and at the end whatever is still held back.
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
    // Logs a summary: what tick() and the end give.
    using Tell = std::function<void(const Summary&)>;

    explicit LogThrottle(Clock::duration interval, Tell tell = {}) : m_interval(interval), m_tell(std::move(tell)) {}
    // Tells what is still held back: a flood's tail is not lost when the program ends in its interval.
    ~LogThrottle();
    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    Verdict admit(const QString& key, int burst, const QString& line, Clock::time_point now);
    // The keys whose interval is over with lines held back; each then starts a new interval, still flooding.
    std::vector<Summary> takeSummaries(Clock::time_point now);
    // Every key with lines held back, whatever its interval; the floods are over.
    std::vector<Summary> takeAll();
    // Tells takeSummaries(now): called often (a cycle, a tick), it sums a flood's tail up once its interval is over.
    void tick(Clock::time_point now);
    // Tells takeAll(): the end of the program or of what logs through it.
    void end();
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
    Tell m_tell;
    std::map<QString, Key> m_keys;
};

} // namespace es1wr
