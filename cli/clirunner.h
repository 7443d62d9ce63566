// The four commands of es1wr-cli: read, watch, scan and set, each ending with its exit code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/boardsession.h"
#include "cli/clioptions.h"
#include "cli/readingformat.h"
#include "history/historyrecorder.h"
#include "monitor/stopsignals.h"

#include <chrono>

namespace es1wr {

class CsvFile;

class CliRunner {
public:
    CliRunner(const CliOptions& options, StopSignals& stopSignals);
    int run();

private:
    int read();
    int watch();
    int scan();
    int set();
    int history();
    // watch --history: what a cycle found, to the recorder.
    void record(const CycleResult& result);
    // Opens the link; false (after saying why) when the port cannot be opened.
    bool open();
    // Waits, taking the signals that come meanwhile: SIGHUP opens the output again, SIGINT and SIGTERM stop.
    // False once a stop signal came.
    bool pause(std::chrono::milliseconds time);
    // Says on stderr what a cycle lacked; true when it lacked nothing.
    bool check(const CycleResult& result) const;
    void print(const QString& line);
    int stoppedCode() const { return 128 + m_stopSignal; }

    CliOptions m_options;
    StopSignals& m_signals;
    BoardSession m_session;
    ReadingFormat m_format;
    CsvFile* m_output = nullptr; // watch --output, for SIGHUP
    int m_stopSignal = 0;
    std::unique_ptr<HistoryRecorder> m_recorder; // watch --history
    QString m_device;                            // the device the library opened, as the history names boards
};

} // namespace es1wr
