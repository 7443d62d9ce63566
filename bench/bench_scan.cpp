// Measures the window's scan of a bus (LineMonitor::startScan while it polls) against a stopped monitor's probe loop
// (es1wr-cli's way) on the same virtual bus, in interleaved rounds, and how often the polled board is read meanwhile.
// Prints Markdown; never passes or fails.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>

using namespace es1wr;
using Clock = std::chrono::steady_clock;

namespace {

// When each cycle of the polled board ended.
struct Times : CycleSink {
    // Guards ends, which cycle() fills and gaps() reads.
    std::mutex mutex;
    // Grows over all the rounds and is never cleared; gaps() picks out one scan by its start and
    // end. Times are appended under the lock, so they stay in ascending order.
    std::vector<Clock::time_point> ends;
    void cycle(const CycleResult&) override {
        std::lock_guard lock(mutex);
        ends.push_back(Clock::now());
    }
    void thresholdResult(const BoardId&, const ThresholdResult&) override {}
    // Milliseconds between the cycles that ended within [from, to], the gap from `from` to the first included.
    std::vector<double> gaps(Clock::time_point from, Clock::time_point to) {
        // With from at 0, to at 1000 ms and cycles ending at 400 and 900, the gaps are 400 and
        // 500. The last 100 ms up to `to` are not reported, and with no cycle in the window the
        // result is empty.
        std::lock_guard lock(mutex);
        std::vector<double> g;
        Clock::time_point last = from;
        for (Clock::time_point t : ends) {
            if (t < from || t > to)
                continue;
            g.push_back(std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        return g;
    }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// 128 values counted up from 128, so 128 to 255. Both ways of scanning take this same list, which
// makes their times comparable.
std::vector<int32_t> everyAddress() {
    std::vector<int32_t> all(128);
    std::iota(all.begin(), all.end(), 128);
    return all;
}

// The stopped monitor's way: one probe per address, then a cycle of each board that answered.
double probeLoop(LineMonitor& monitor) {
    // Needs an open link and a stopped monitor; main sees to both. The time covers the probes and
    // the cycles that follow them, with the cycles run only after the last address has been
    // probed.
    const auto start = Clock::now();
    std::vector<int32_t> found;
    for (int32_t address : everyAddress())
        if (monitor.probe(address) == LineMonitor::Probe::Answered)
            found.push_back(address);
    for (int32_t address : found)
        monitor.runCycleAt(address);
    return seconds(Clock::now() - start);
}

struct WhilePolling {
    double scan = -1;
    std::vector<double> gaps; // between the polled board's cycles during the scan
};

// Starts the monitor and stops it again before returning, so that the caller can change the
// settings or run probeLoop next.
WhilePolling scanWhilePolling(LineMonitor& monitor, Times& times) {
    monitor.start();
    // A second of polling before the clock starts, so the scan meets a monitor already at work. An
    // event loop is used instead of a sleep so that this thread's events are still handled.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    WhilePolling r;
    QEventLoop done;
    // Connected before startScan, so that a scan that ends quickly isn't missed.
    const auto connection = QObject::connect(&monitor, &LineMonitor::scanFinished, &done, &QEventLoop::quit);
    // Gives up after 60 s; such a scan is then recorded as lasting about 60 s. With done as its
    // receiver the timer goes away together with the loop, so it can't fire into a later call.
    QTimer::singleShot(60000, &done, &QEventLoop::quit);
    const auto start = Clock::now();
    monitor.startScan(everyAddress());
    done.exec();
    // Taken before the disconnect and the stop, so neither counts as scan time.
    const auto end = Clock::now();
    QObject::disconnect(connection);
    monitor.stop();
    r.scan = seconds(end - start);
    r.gaps = times.gaps(start, end);
    return r;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // Has to come after app, which applicationDirPath() needs, and before SimProcess is built. A
    // value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", QFile::encodeName(QCoreApplication::applicationDirPath() + "/es1wr-sim"));
    SimProcess sim({"--boards", "130,131,140"});
    if (!sim.started()) {
        std::fprintf(stderr, "bench_scan: cannot start the virtual board (set ES1WR_SIM)\n");
        return 1;
    }
    LnkioPort port;
    LineMonitor monitor(port);
    Times times;
    monitor.addSink(&times);
    monitor.setPortDevice(1, sim.link());
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;

    std::vector<double> loop, polledScan, silentScan, polledGaps, polledLongest, silentLongest;
    // Each round runs all three ways in turn, so that a slow spell of the machine weighs on them
    // alike.
    for (int i = 0; i < rounds; ++i) {
        s.slaveAddress = 131;
        monitor.setSettings(s);
        monitor.openLink();
        loop.push_back(probeLoop(monitor));
        const WhilePolling polled = scanWhilePolling(monitor, times);
        polledScan.push_back(polled.scan);
        polledGaps.push_back(median(polled.gaps));
        // -1 marks a round in which no cycle ended during the scan, since max_element has no
        // element to point to in an empty range.
        polledLongest.push_back(polled.gaps.empty() ? -1 : *std::max_element(polled.gaps.begin(), polled.gaps.end()));
        s.slaveAddress = 200; // nobody answers there
        monitor.setSettings(s);
        const WhilePolling silent = scanWhilePolling(monitor, times);
        silentScan.push_back(silent.scan);
        silentLongest.push_back(silent.gaps.empty() ? -1 : *std::max_element(silent.gaps.begin(), silent.gaps.end()));
    }
    std::printf("## Finding the boards of a bus from the window\n\n"
                "`bench_scan %d`: the whole bus (128..255) of three boards (130, 131, 140), mode ms1, 19200 baud, "
                "through the real library and the virtual board; the three ways in turn, %d rounds, medians. The "
                "window's scan runs between the sweeps of its monitor, a slice of about %lld ms at a time.\n\n",
                rounds, rounds, static_cast<long long>(LineMonitor::kScanSlice.count()));
    std::printf("| way | scan (s) | ratio to the stopped monitor | polled board read every (ms, median) | longest "
                "gap (ms) |\n|---|---|---|---|---|\n");
    // The ratios divide by this median: with a loop of 4 s, a scan of 5 s prints 1.25.
    const double reference = median(loop);
    std::printf("| stopped monitor, probe loop (es1wr-cli's way) | %.2f | 1.00 | (not polled) | |\n", reference);
    // The longest gap is the median of the rounds' longest gaps, not the longest of all.
    std::printf("| while polling board 131 (answers) | %.2f | %.2f | %.0f | %.0f |\n", median(polledScan),
                median(polledScan) / reference, median(polledGaps), median(polledLongest));
    // The column for the usual gap stays empty here, as only the longest gap is kept for the
    // silent address.
    std::printf("| while polling address 200 (silent) | %.2f | %.2f | | %.0f |\n", median(silentScan),
                median(silentScan) / reference, median(silentLongest));
    return 0;
}
