// watch's schedule: a cycle of every board in turn at each interval, for a count or until a stop signal, each
// result handed to the sinks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/readingexport.h"
#include "monitor/linemonitor.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace es1wr {

class WatchLoop {
public:
    // Waits the time, taking the signals that come meanwhile; false once a stop signal came.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    WatchLoop(LineMonitor& monitor, Pause pause) : m_monitor(monitor), m_pause(std::move(pause)) {}
    ~WatchLoop();
    // Where the loop's results go (not those of the first sweep, which only starts the conversions).
    void addSink(CycleSink* sink) { m_sinks.push_back(sink); }
    // An exporter: a sink whose threshold commands also go to the monitor before each board's cycle.
    void addExport(ReadingExport* exporter) {
        m_sinks.push_back(exporter);
        m_requests.push_back(exporter);
    }

    // The first sweep starts the conversions; the loop's sweeps start a conversion's time later, then one each interval
    // (or at once when a sweep took longer). Whether the last sweep (one a stop signal cut short too) found every board
    // answering with every present sensor converted.
    bool run(std::chrono::milliseconds interval, std::optional<qint64> count);

private:
    // Every board once, the signals looked at between two boards; false when a stop came (after the cycle in
    // progress). complete: whether every board's cycle was.
    bool sweep(bool* complete);

    LineMonitor& m_monitor;
    Pause m_pause;
    std::vector<CycleSink*> m_sinks;
    std::vector<ReadingExport*> m_requests;
};

} // namespace es1wr
