// The commands of es1wr-cli: read, watch, scan, set, history and mqtt-forget, each ending with its exit code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "cli/readingformat.h"
#include "companions/linecompanions.h"
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"
#include "monitor/stopsignals.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace es1wr {

class CsvFile;

class CliRunner {
public:
    CliRunner(const CliOptions& options, StopSignals& stopSignals);
    int run();

private:
    int read();
    int watch();
    // Waits the time, taking the signals that come meanwhile; false once the watch should end.
    using Pause = std::function<bool(std::chrono::milliseconds)>;
    // watch's polling: a first sweep that starts the conversions, then a sweep of every board at each interval on the
    // monitor's thread, each result to the sinks, for --count sweeps or until a stop. Whether the last sweep (one a
    // stop cut short too) found every board answering with every present sensor converted.
    bool poll(const Pause& waitFor, const std::vector<CycleSink*>& sinks);
    int scan();
    // Ends a scan whose line went away before it asked the address at index next: says so, and what was found.
    int lostLine(qsizetype next, int boards);
    int set();
    int history();
    int mqttForget();
    // Opens the link; false (after saying why) when the port cannot be opened.
    bool open();
    // Waits, taking the signals that come meanwhile: SIGHUP opens the output again, SIGINT and SIGTERM stop.
    // False once a stop signal came.
    bool pause(std::chrono::milliseconds time);
    // Says on stderr what a cycle lacked; true when it lacked nothing.
    bool check(const CycleResult& result) const;
    void print(const QString& line);
    // Says on stderr when the link goes down or comes back, once per change (open() says why it does not open).
    void onLinkStatus(const LinkStatus& status);
    // A cycle of board i.
    CycleResult cycle(std::size_t i) { return m_monitor.runCycle(i); }
    std::size_t boards() const { return static_cast<std::size_t>(m_options.addresses.size()); }
    int stoppedCode() const { return 128 + m_stopSignal; }

    CliOptions m_options;
    StopSignals& m_signals;
    LineCompanions m_companions; // before the monitor: it is the monitor's sink while a watch runs
    LnkioPort m_port;
    LineMonitor m_monitor{m_port};
    ReadingFormat m_format;
    CsvFile* m_output = nullptr; // watch --output, for SIGHUP
    int m_stopSignal = 0;
    std::optional<LinkStatus> m_told; // the link status stderr last heard of
};

} // namespace es1wr
