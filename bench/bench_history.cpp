// Measures the history: what recording costs the poll cycle against the virtual board (rounds with and without
// recording, interleaved), how fast the file grows per sensor and day at a steady and at a changing temperature,
// how long the window takes to open a 7-day chart of a year-old store, and the longest stall of the GUI thread while
// such a chart refreshes. Prints Markdown; never passes or fails on time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/historywindow.h"
#include "figures.h"
#include "history/historyfilter.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"

#include "tests/support/simprocess.h"
#include "threadcpu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace es1wr;

namespace {

constexpr qint64 kDayMs = 86'400'000;
const BoardKey kBoard{QStringLiteral("/dev/ttyS0"), 0};

uint64_t processCpuNs() {
    uint64_t ns = 0;
    for (const auto& [id, t] : threadCpu())
        ns += t.ns;
    return ns;
}

// Poll cycles against the virtual board, in rounds that record and rounds that do not, taking turns.
void recordingCost(int rounds, int cyclesPerRound) {
    SimProcess sim({"--exec", "drift 0 20 30 120", "--exec", "drift 1 -5 5 90"});
    if (!sim.started()) {
        std::fprintf(stderr, "bench_history: cannot start the virtual board (set ES1WR_SIM)\n");
        std::exit(1);
    }
    QTemporaryDir dir;
    LnkioPort port;
    LineMonitor monitor(port);
    monitor.setPortDevice(1, sim.link());
    HistoryRecorder recorder;
    bool recording = false;
    QObject here; // the receiver on this thread (the monitor moves to its own while it polls)
    std::vector<double> cycleUs[2];
    std::vector<double> cpuPerCycle[2]; // one figure a round
    int seen = 0;
    // As the window does: the recorder takes each cycle on the monitor's thread; the figures come here queued.
    struct Tap : CycleSink {
        std::function<void(const CycleResult&)> take;
        void cycle(const CycleResult& result) override { take(result); }
    } tap;
    tap.take = [&](const CycleResult& result) {
        if (recording)
            recorder.cycle(result);
        QMetaObject::invokeMethod(
            &here,
            [&, result] {
                cycleUs[recording ? 1 : 0].push_back(double(result.microseconds));
                ++seen;
            },
            Qt::QueuedConnection);
    };
    monitor.addSink(&tap);
    monitor.openLink();
    monitor.start();
    // Settle: the first conversions.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // a cycle's signals come every ~150 ms
    cycleUs[0].clear();
    for (int round = 0; round < 2 * rounds; ++round) {
        recording = round % 2 == 1;
        if (recording)
            recorder.start(dir.filePath(QStringLiteral("h%1.sqlite").arg(round)));
        const int until = seen + cyclesPerRound;
        const uint64_t cpu = processCpuNs();
        while (seen < until)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (recording)
            recorder.stop(); // its last commit counts to the round
        cpuPerCycle[recording ? 1 : 0].push_back(double(processCpuNs() - cpu) / 1000.0 / cyclesPerRound);
    }
    monitor.stop();
    const auto lowest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("| | cycles | cycle time, median (ms) | 90th percentile (ms) | CPU a cycle, whole process: median of "
                "rounds (lowest round) (µs) |\n|---|---|---|---|---|\n");
    for (int r = 0; r < 2; ++r)
        std::printf("| %s | %zu | %.2f | %.2f | %.0f (%.0f) |\n", r ? "recording" : "not recording", cycleUs[r].size(),
                    median(cycleUs[r]) / 1000, percentile(cycleUs[r], 0.9) / 1000, median(cpuPerCycle[r]),
                    lowest(cpuPerCycle[r]));
    std::printf("\n%d rounds of %d cycles each way, taking turns; sensor 1 swings 20..30 °C in 2 min, sensor 2 "
                "-5..5 °C in 90 s, so that rows are written.\n",
                rounds, cyclesPerRound);
}

// A day of readings once a second through the filter into a store; the bytes a sensor adds per day.
void growth() {
    struct Case {
        const char* name;
        std::function<double(qint64)> celsius; // of the second
    };
    const Case cases[] = {
        {"steady (one row a minute)", [](qint64) { return 21.5; }},
        {"a daily swing of 10 °C", [](qint64 s) { return 20 + 5 * std::sin(double(s) / 86400 * 2 * M_PI); }},
        {"a swing of 10 °C an hour", [](qint64 s) { return 20 + 5 * std::sin(double(s) / 3600 * 2 * M_PI); }},
        {"a change every reading", [](qint64 s) { return 20 + double(s % 2) / 2; }},
    };
    constexpr int kDays = 3;
    std::printf("| temperature | rows a sensor and day | bytes a sensor and day |\n|---|---|---|\n");
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        HistoryStore store;
        store.open(path, HistoryStore::Access::Write);
        store.close();
        const qint64 empty = QFileInfo(path).size();
        store.open(path, HistoryStore::Access::Write);
        HistoryFilter filter;
        HistoryFilter::Output out;
        qint64 rows = 0;
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - kDays * kDayMs;
        for (qint64 s = 0; s < kDays * 86400; ++s) {
            for (int channel = 0; channel < 2; ++channel) {
                SensorReading r;
                r.channel = channel;
                r.present = true;
                r.rom = RomCode{{0x10, uint8_t(0x4C + channel), 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
                // The register's half degrees and the counts that give the sensor's sixteenths, as a DS18S20
                // fills them: what the history records.
                const double celsius = c.celsius(s);
                const auto half = static_cast<int16_t>(std::lround(celsius * 2));
                const long remain = std::lround(16 - (celsius - (half >> 1) + 0.25) * 16);
                r.scratchpad.bytes = {uint8_t(half & 0xFF),
                                      uint8_t(uint16_t(half) >> 8),
                                      30,
                                      10,
                                      0xFF,
                                      0xFF,
                                      uint8_t(std::clamp(remain, 0L, 16L)),
                                      0x10,
                                      0};
                r.time = QDateTime::fromMSecsSinceEpoch(start + s * 1000 + channel * 20, Qt::UTC);
                filter.reading(kBoard, r, out);
            }
            if (s % 2 == 1 && !out.empty()) { // a commit every 2 s
                rows += qint64(out.rows.size());
                store.write(out.rows, out.events);
                out = {};
            }
        }
        rows += qint64(out.rows.size());
        store.write(out.rows, out.events);
        store.close(); // checkpoints the log into the file
        const double perSensorDay = double(QFileInfo(path).size() - empty) / 2 / kDays;
        std::printf("| %s | %.0f | %.0f (%.1f MB a year) |\n", c.name, double(rows) / 2 / kDays, perSensorDay,
                    perSensorDay * 365 / 1e6);
    }
    std::printf("\n%d days of a reading a second on each of two sensors, committed every 2 s; the file's size after "
                "it closed, less that of an empty store.\n",
                kDays);
}

// A year of two sensors with a daily swing and, for the worst case on top, sensor 1 changing at every reading, once
// a second, for the last 7 days; the rows written.
qint64 buildYearStore(const QString& path) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 rows = 0;
    {
        HistoryStore store;
        store.open(path, HistoryStore::Access::Write);
        HistoryFilter filter;
        HistoryFilter::Output out;
        const qint64 start = now - 365 * kDayMs;
        // A reading every 5 s (the filter keeps what a reading a second would keep of this slow a curve).
        for (qint64 s = 0; s < 365 * 86400; s += 5) {
            for (int channel = 0; channel < 2; ++channel) {
                SensorReading r;
                r.channel = channel;
                r.present = true;
                r.rom = RomCode{{0x10, uint8_t(0x4C + channel), 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
                const double c = 20 + 5 * std::sin(double(s) / 86400 * 2 * M_PI) + 3 * std::sin(double(s) / 3600);
                const auto half = static_cast<int16_t>(std::lround(c * 2));
                r.scratchpad.bytes = {
                    uint8_t(half & 0xFF), uint8_t(uint16_t(half) >> 8), 30, 10, 0xFF, 0xFF, 0x0C, 0x10, 0};
                r.alarm = c > 30 ? SensorReading::Alarm::On : SensorReading::Alarm::Off;
                r.time = QDateTime::fromMSecsSinceEpoch(start + s * 1000 + channel * 20, Qt::UTC);
                filter.reading(kBoard, r, out);
            }
            if (out.rows.size() >= 5000) {
                rows += qint64(out.rows.size());
                store.write(out.rows, out.events);
                out = {};
            }
        }
        rows += qint64(out.rows.size());
        store.write(out.rows, out.events);
    }
    {
        // The worst case on top: sensor 1 changing at every reading, once a second, for the last 7 days.
        HistoryStore store;
        store.open(path, HistoryStore::Access::Write);
        std::vector<HistoryRow> batch;
        for (qint64 s = 7 * 86400; s > 0; --s) {
            HistoryRow r;
            r.msecs = now - s * 1000 + 500;
            r.board = kBoard;
            r.channel = 0;
            r.present = true;
            r.rom = QStringLiteral("10-000800554d4c");
            r.celsius = 20 + double(s % 2) / 2;
            r.th = 30;
            r.tl = 10;
            batch.push_back(r);
            if (batch.size() == 10000) {
                store.write(batch, {});
                rows += qint64(batch.size());
                batch.clear();
            }
        }
        store.write(batch, {});
        rows += qint64(batch.size());
    }
    return rows;
}

// Until the window draws the range asked for (its store is read off the GUI thread).
void waitForRange(const HistoryWindow& window, HistoryWindow::Range range) {
    const auto shown = [&window, range] {
        const auto& s = window.series();
        if (!s)
            return false;
        const qint64 span = s->to() - s->from();
        return range == HistoryWindow::Range::Week ? span == 7 * kDayMs : span > 300 * kDayMs;
    };
    while (!shown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A year of two sensors with a daily swing, then the window's 7-day and whole-year charts opened.
void chartOpening(int tries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("year.sqlite"));
    const qint64 rows = buildYearStore(path);
    std::printf("A year of two sensors swinging daily and hourly, and sensor 1 changing every second for the last 7 "
                "days: %lld rows, %.0f MB.\n\n",
                static_cast<long long>(rows), double(QFileInfo(path).size()) / 1e6);
    std::printf("| range | rows read | points drawn | open to first paint, median (ms) | lowest (ms) |\n"
                "|---|---|---|---|---|\n");
    for (const auto range : {HistoryWindow::Range::Week, HistoryWindow::Range::All}) {
        std::vector<double> ms;
        std::size_t points = 0;
        qint64 read = 0;
        for (int i = 0; i < tries; ++i) {
            QElapsedTimer clock;
            clock.start();
            HistoryWindow window(path, kBoard, 0);
            window.setRange(range);
            window.show();
            waitForRange(window, range);
            window.grab(); // painted once, the chart with it
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            points = window.series()->pointCount();
            if (i == 0) {
                HistoryStore store;
                store.open(path, HistoryStore::Access::Read);
                store.readRows(kBoard, 0, window.series()->from(), window.series()->to(), [&read](const HistoryRow&) {
                    ++read;
                    return true;
                });
            }
        }
        std::printf("| %s | %lld | %zu | %.0f | %.0f |\n", range == HistoryWindow::Range::Week ? "7 d" : "all (a year)",
                    static_cast<long long>(read), points, median(ms), *std::min_element(ms.begin(), ms.end()));
    }
    std::printf("\nThe window of sensor 1 built, its range read from the store and drawn (at most a min/max pair per "
                "pixel column), and painted once offscreen; %d tries each.\n",
                tries);
}

// The GUI thread while a chart of a year-old store stays open and rows keep coming (one a second, written from a
// thread of its own as the recorder does): a 1 ms timer on the GUI thread notes, in each refresh of the chart (its
// range moved on to the present), the longest gap between two of its ticks and the longest time the GUI thread ran
// on a CPU between two ticks, which is the stall a quiet machine would show. The reference: the same window zoomed,
// which looks at nothing, over periods as long as a refresh's.
void chartStalls(const QString& path, int refreshes) {
    std::atomic<bool> writing{true};
    std::thread writer([&path, &writing] {
        HistoryStore store;
        store.open(path, HistoryStore::Access::Write);
        for (int i = 0; writing; ++i) {
            HistoryRow r;
            r.msecs = QDateTime::currentMSecsSinceEpoch();
            r.board = kBoard;
            r.present = true;
            r.rom = QStringLiteral("10-000800554d4c");
            r.celsius = 20 + double(i % 2) / 2;
            r.th = 30;
            r.tl = 10;
            store.write({r}, {});
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::printf("| range | opening: GUI thread busy (ms) | refreshes | longest gap between ticks in a refresh: median "
                "(ms) | of all (ms) | longest GUI-thread run between ticks in a refresh: median (ms) | of all (ms) "
                "|\n|---|---|---|---|---|---|---|\n");
    struct Case {
        HistoryWindow::Range range;
        bool zoomed;
        const char* name;
    };
    const Case cases[] = {{HistoryWindow::Range::Week, false, "7 d"},
                          {HistoryWindow::Range::All, false, "all (a year)"},
                          {HistoryWindow::Range::Week, true, "7 d, zoomed: no refresh (reference)"}};
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        const uint64_t openCpu = ownCpuNs();
        HistoryWindow window(path, kBoard, 0);
        window.setRange(c.range);
        window.show();
        const double opening = double(ownCpuNs() - openCpu) / 1e6;
        waitForRange(window, c.range);
        if (c.zoomed) {
            const auto& s = *window.series();
            window.zoomTo(s.from(), s.to());
            while (window.series()->to() != s.to())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        std::vector<double> gaps, runs; // the longest of each refresh
        double gap = 0, run = 0;
        qint64 shownTo = window.series()->to();
        qint64 last = clock.nsecsElapsed();
        qint64 period = last;
        uint64_t lastCpu = ownCpuNs();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 at = clock.nsecsElapsed();
            const uint64_t cpu = ownCpuNs();
            gap = std::max(gap, double(at - last) / 1e6);
            run = std::max(run, double(cpu - lastCpu) / 1e6);
            last = at;
            lastCpu = cpu;
            const bool refreshed = window.series() && window.series()->to() != shownTo;
            if (refreshed || (c.zoomed && at - period > 10'000'000'000)) {
                shownTo = window.series()->to();
                period = at;
                gaps.push_back(gap);
                runs.push_back(run);
                gap = run = 0;
            }
        });
        tick.start();
        while (int(gaps.size()) < refreshes)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        tick.stop();
        std::printf("| %s | %.0f | %d | %.1f | %.1f | %.1f | %.1f |\n", c.name, opening, refreshes, median(gaps),
                    *std::max_element(gaps.begin(), gaps.end()), median(runs),
                    *std::max_element(runs.begin(), runs.end()));
    }
    writing = false;
    writer.join();
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", QFile::encodeName(QCoreApplication::applicationDirPath() + "/es1wr-sim"));
    // The GUI thread during chart refreshes: bench_history stalls [refreshes] [store]; a store that does not exist
    // yet is built there first (it takes minutes) and kept for the next run.
    if (argc > 1 && std::strcmp(argv[1], "stalls") == 0) {
        const int refreshes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
        QTemporaryDir dir;
        const QString path = argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.filePath(QStringLiteral("year.sqlite"));
        if (!QFileInfo::exists(path))
            std::printf("A year-old store of %lld rows built.\n\n", static_cast<long long>(buildYearStore(path)));
        chartStalls(path, refreshes);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "growth") == 0) { // the file growth alone
        std::printf("### File growth\n\n");
        growth();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "chart") == 0) { // the chart's figure alone
        std::printf("### Opening a chart of a year-old store (target: ≤ 1 s)\n\n");
        chartOpening(5);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int cycles = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100;
    std::printf("### Recording cost per cycle\n\n`bench_history %d %d`\n\n", rounds, cycles);
    recordingCost(rounds, cycles);
    std::printf("\n### File growth\n\n");
    growth();
    std::printf("\n### Opening a chart of a year-old store (target: ≤ 1 s)\n\n");
    chartOpening(5);
    return 0;
}
