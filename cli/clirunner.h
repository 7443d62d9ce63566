// The commands of es1wr-cli: read, watch, scan, set, history and mqtt-forget, each ending with its exit code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "cli/handover.h"
#include "cli/readingformat.h"
#include "companions/linecompanions.h"
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"
#include "monitor/stopsignals.h"
#include "service/lineclient.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    // server: the line's server, which takes every cycle of the line once the first sweep has warmed the sensors up.
    bool poll(const Pause& waitFor, const std::vector<CycleSink*>& sinks, CycleSink* server);
    int scan();
    // What a scan tells, in order: progress (addresses asked so far), a board that answered the probe with its
    // cycle, or the end (empty: every address was asked).
    struct ScanTold {
        std::optional<int> asked;
        std::optional<CycleResult> found;
        std::optional<QString> finished;
    };
    using ScanQueue = Handover<ScanTold>;
    // Prints what the scan tells as it comes, with its progress on stderr; the exit code. A stop signal calls
    // stopScan.
    int tellScan(ScanQueue& queue, const std::function<void()>& stopScan, const std::function<void()>& feed = {});
    // The same through the holder of the line.
    int scanAttached();
    // Prints a read's results; the exit code.
    int tellRead(const std::vector<CycleResult>& results);
    // The boards of the line as the socket names them: 0 point to point, else the addresses.
    std::vector<int32_t> boardsOnLine() const;
    // Sends the request to the holder and waits for its answer that wanted() takes (or an error, said on stderr);
    // none after a stop signal or an error, or when the holder went.
    std::optional<LineReply> ask(LineRequestBody request, const std::function<bool(const LineReply&)>& wanted);
    // Says on stderr what a board found lacked; true when it lacked nothing.
    bool checkFound(const CycleResult& result) const;
    // Ends a scan whose line went away before it asked the address at index next: says so, and what was found.
    int lostLine(qsizetype next, int boards);
    int set();
    // Attaches to the program of ours that holds the line the status says is in use; false when none serves it.
    bool attachToHolder(const LinkStatus& status);
    // watch attached: the holder's cycles of the boards, at the watch's interval, to the sinks. True when the
    // holder went (the watch goes on), false when the watch ends (a stop, --count sweeps, the holder refused).
    // Attached: the threshold commands taken since, as set requests to the holder.
    void sendCommands();
    bool pollAttached(const Pause& waitFor, const std::vector<CycleSink*>& sinks, bool* complete);
    // The holder went: opens the line, or attaches to whoever holds it now; false after a stop.
    bool takeOver(const Pause& waitFor);
    int setAttached();
    // The write set asks for, after saying on stderr what it notices in the cycle before; none (and the exit code)
    // when nothing is to be written.
    std::optional<ThresholdRequest> thresholdRequest(const CycleResult& before, int* exitCode) const;
    // Says what became of the write; the exit code.
    int tellThreshold(const CycleResult& last, const std::optional<ThresholdResult>& outcome);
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
    // Waits until ready() holds, taking the signals meanwhile; false once a stop signal came.
    bool until(const std::function<bool()>& ready);
    // Results a consumer hands over from the monitor's thread, in the order they came.
    using ResultQueue = Handover<CycleResult>;
    // The next result of the queue, waited for; none once a stop signal came.
    std::optional<CycleResult> next(ResultQueue& queue);
    std::size_t boards() const { return static_cast<std::size_t>(m_options.addresses.size()); }
    int stoppedCode() const { return 128 + m_stopSignal; }

    CliOptions m_options;
    StopSignals& m_signals;
    LineCompanions m_companions; // before the monitor: it is the monitor's sink while a watch runs
    LnkioPort m_port;
    std::unique_ptr<LineClient> m_attached; // the holder of the line, when a program of ours holds it
    // Threshold commands (MQTT) taken while attached, for the holder; and those sent, by request id, until it answers.
    std::mutex m_commandsMutex;
    std::vector<std::pair<BoardId, ThresholdRequest>> m_commands;
    std::map<int64_t, std::pair<BoardId, int>> m_commandsSent; // board, channel
    LineMonitor m_monitor{m_port};
    ReadingFormat m_format;
    CsvFile* m_output = nullptr; // watch --output, for SIGHUP
    int m_stopSignal = 0;
    std::atomic<qint64> m_sweepsDone = 0; // watch: whole sweeps so far, attached or on the line
    std::optional<LinkStatus> m_told;     // the link status stderr last heard of
};

} // namespace es1wr
