// watch's schedule: a cycle of every board in turn at each interval, for a count or until a stop signal, each
// result handed to the sinks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/watchloop.h"

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
} // namespace

WatchLoop::~WatchLoop() {
    for (CycleSink* sink : m_sinks)
        m_monitor.removeSink(sink);
}

bool WatchLoop::sweep(bool* complete) {
    const std::vector<BoardId> boards = m_monitor.boards();
    for (std::size_t i = 0; i < boards.size(); ++i) {
        if (i > 0 && !m_pause(milliseconds{0}))
            return false;
        // Threshold writes that came in meanwhile, for the board's next cycle.
        for (ReadingExport* e : m_requests)
            for (const ThresholdRequest& request : e->takeRequests(boards[i]))
                m_monitor.requestThresholds(boards[i], request);
        const CycleResult result = m_monitor.runCycle(i);
        if (complete)
            *complete = *complete && result.complete();
    }
    return true;
}

bool WatchLoop::run(milliseconds interval, std::optional<qint64> count) {
    bool complete = true;
    if (!m_pause(milliseconds{0}) || !sweep(nullptr))
        return complete;
    for (CycleSink* sink : m_sinks)
        m_monitor.addSink(sink);
    qint64 sweeps = 0;
    auto next = Clock::now() + LineMonitor::kFirstReadingWait;
    while (m_pause(std::chrono::ceil<milliseconds>(std::max(next - Clock::now(), Clock::duration::zero())))) {
        const auto started = Clock::now();
        complete = true;
        // A stop between two boards ends the watch after the cycle in progress.
        if (!sweep(&complete))
            break;
        if (count && ++sweeps >= *count)
            break;
        next = std::max(started + interval, Clock::now());
    }
    return complete;
}

} // namespace es1wr
