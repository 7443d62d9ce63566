// Measures the program against the virtual board: its poll cycle against a minimal blocking client in the
// same run, the CPU polling costs, the pause between cycles, how late a click is handled while the monitor
// polls, start-up to the first reading on screen, and memory over many cycles. Prints Markdown; never passes
// or fails on time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "figures.h"
#include "link/linktransport.h"
#include "link/lnkio/lnkio.h"
#include "link/lnkioport.h"
#include "minimalclient.h"
#include "residentmemory.h"
#include "tests/support/simprocess.h"
#include "threadcpu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <vector>

using namespace es1wr;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Lets the window run (the monitor's findings arrive through its event loop) for the given time.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

const char* modeName(LinkSettings::Mode m) {
    const int mode = code(m);
    return mode == 0 ? "point to point" : mode == 1 ? "master-slave (1)" : "master-slave (2)";
}

// What the monitor's thread reports as its cycles end, taken on that thread the moment they end.
struct CycleLog {
    struct Cycle {
        Clock::time_point end;
        double ms;
    };
    std::mutex mutex;
    std::vector<Cycle> cycles;
    std::vector<double> clientMs;
    // CPU of this thread per cycle: the program's from the end of the client's cycle to the end of its own
    // (its pause's wake-up included), the client's over its pause and cycle.
    std::vector<double> programCpuMs, clientCpuMs;
    uint64_t clientEnd = 0;
    int clientFailed = 0;
    std::atomic<bool> interleave = false;
    std::atomic<int> readings = 0; // sensors found present

    void clear() {
        std::lock_guard lock(mutex);
        cycles.clear();
        clientMs.clear();
        programCpuMs.clear();
        clientCpuMs.clear();
        clientEnd = 0;
        clientFailed = 0;
        readings = 0;
    }
};

struct Row {
    LinkSettings settings;
    double program = 0, client = 0, pairwise = 0, programCpu = 0, clientCpu = 0;
    int pairs = 0, clientFailed = 0, readings = 0;
    std::vector<double> cpu, monitorCpu, wakeups, pauseDeviation, clicks, clicksInCycle, timerLate;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int memoryCycles = argc > 1 ? std::atoi(argv[1]) : 10000;
    int qargc = 1;
    QApplication app(qargc, argv);

    SimProcess sim;
    if (!sim.started()) {
        std::fprintf(stderr, "bench_cycle: cannot start the virtual board (set ES1WR_SIM)\n");
        return 1;
    }
    LnkioPort port;
    StartOptions options;
    options.devices[0] = sim.link(); // as --com1 would

    // Start-up: from creating the window to the first reading on its screen and to the end of the first cycle.
    const auto created = Clock::now();
    TEs1WrFrm frm(port, options);
    frm.show();
    LineMonitor& monitor = frm.monitor();
    double firstReading = -1; // the sensor's ROM code
    double firstTemperature = -1;
    double firstCycle = -1;
    {
        QEventLoop loop;
        // Connected after the window's own handlers: these run once the window has shown what came.
        const auto shown = QObject::connect(&frm, &TEs1WrFrm::cycleShown, &frm, [&] {
            if (firstReading < 0 && !frm.panel(0).controls().RomCdWn->text().isEmpty())
                firstReading = msSince(created);
            if (firstTemperature < 0 && !frm.panel(0).controls().TempWn->text().isEmpty()) {
                firstTemperature = msSince(created);
                loop.quit();
            }
        });
        const auto ended = QObject::connect(&frm, &TEs1WrFrm::cycleShown, &frm, [&] {
            if (firstCycle < 0)
                firstCycle = msSince(created);
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(shown);
        QObject::disconnect(ended);
    }
    std::printf("## Start-up\n\nFrom creating the window (virtual board, 19200 baud, point to point; the first cycle "
                "starts 100 ms after the window opened the link): the first poll cycle over after %.0f ms, the first "
                "reading on screen (the sensor's ROM code) after %.0f ms (target: within 500 ms), its first "
                "temperature after %.0f ms (the sensor's first conversion must end first).\n\n",
                firstCycle, firstReading, firstTemperature);
    std::fflush(stdout);

    // Taken on the monitor's thread as each cycle ends. While interleaving, the minimal client runs there
    // too, after a pause as long as the program's, so both meet the same moments of a noisy machine.
    CycleLog log;
    struct Tap : CycleSink {
        std::function<void(const CycleResult&)> take;
        void cycle(const CycleResult& result) override { take(result); }
    } tap;
    tap.take = [&](const CycleResult& result) {
        const qint64 us = result.microseconds;
        for (const auto& r : result.readings)
            log.readings += r && r->present;
        const auto end = Clock::now();
        const uint64_t cpuEnd = ownCpuNs();
        {
            std::lock_guard lock(log.mutex);
            log.cycles.push_back({end, double(us) / 1000.0});
            if (log.interleave && log.clientEnd > 0)
                log.programCpuMs.push_back(double(cpuEnd - log.clientEnd) / 1e6);
        }
        if (!log.interleave)
            return;
        const LinkSettings s = monitor.activeSettings();
        const uint64_t cpuStart = ownCpuNs();
        std::this_thread::sleep_for(LineMonitor::kCommInterval);
        MinimalClient client(code(s.mode), s.slaveAddress);
        const auto t = Clock::now();
        const bool ok = client.cycle();
        const double ms = msSince(t);
        std::lock_guard lock(log.mutex);
        log.clientMs.push_back(ms);
        log.clientEnd = ownCpuNs();
        log.clientCpuMs.push_back(double(log.clientEnd - cpuStart) / 1e6);
        log.clientFailed += !ok;
    };
    // Added while the monitor polls: the sink list is read on its thread at the next cycle's end, so the first
    // monitor cycles seen may be missed, which the figures do not need.
    monitor.stop();
    monitor.addSink(&tap);
    monitor.start();

    std::mt19937 random(7);
    std::vector<Row> rows;
    const int pairs = 40;
    const int cpuRounds = 8;
    for (int mode = 0; mode < 3; ++mode) {
        for (int baudCode : {5, 6}) {
            Row row;
            frm.findChild<QRadioButton*>(QString("ComunSel%1").arg(mode))->click();
            frm.findChild<QRadioButton*>(QString("BaudSel%1").arg(baudCode - 1))->click();
            row.settings = frm.settings();
            // The next cycle opens the link again; let the board follow the new rate.
            while (!(monitor.activeSettings() == row.settings))
                waitMs(50);
            waitMs(500);

            // The program's cycles and the client's, one after the other.
            log.clear();
            log.interleave = true;
            while (true) {
                waitMs(100);
                std::lock_guard lock(log.mutex);
                if (log.clientMs.size() >= size_t(pairs))
                    break;
            }
            log.interleave = false;
            waitMs(400); // the last client cycle and the program's next
            {
                std::lock_guard lock(log.mutex);
                std::vector<double> program;
                for (const auto& c : log.cycles)
                    program.push_back(c.ms);
                row.program = median(program);
                // Each client cycle beside the program's cycle just before it: slow drifts of the machine cancel.
                std::vector<double> ratios;
                for (size_t i = 0; i < log.clientMs.size() && i < program.size(); ++i)
                    ratios.push_back(program[i] / log.clientMs[i]);
                row.pairwise = median(ratios);
                row.client = median(log.clientMs);
                row.pairs = int(log.clientMs.size());
                row.programCpu = median(log.programCpuMs);
                row.clientCpu = median(log.clientCpuMs);
                row.clientFailed = log.clientFailed;
                row.readings = log.readings;
            }

            // Polling as the program does it, alone: CPU in short rounds, the pauses between cycles.
            log.clear();
            for (int round = 0; round < cpuRounds; ++round) {
                const auto before = threadCpu();
                const auto start = Clock::now();
                waitMs(1500);
                const auto after = threadCpu();
                const double wall = msSince(start) * 1e6;
                const ThreadCpu all = cpuBetween(before, after);
                row.cpu.push_back(double(all.ns) / wall * 100.0);
                row.monitorCpu.push_back(double(cpuBetween(before, after, "es1wr-monitor").ns) / wall * 100.0);
                row.wakeups.push_back(double(all.runs) / wall * 1e9);
            }
            {
                std::lock_guard lock(log.mutex);
                // A cycle starts its own duration before it ends; the pause runs from the end of the one before.
                for (size_t i = 1; i < log.cycles.size(); ++i) {
                    const auto start =
                        log.cycles[i].end - std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double, std::milli>(log.cycles[i].ms));
                    const double pause =
                        std::chrono::duration<double, std::milli>(start - log.cycles[i - 1].end).count();
                    row.pauseDeviation.push_back(pause - double(LineMonitor::kCommInterval.count()));
                }
            }

            // Clicks at random moments while the monitor polls: from posting the mouse press and release on the
            // selected baud rate's button (which changes nothing) to its clicked() handler; and how late the
            // clicking timer itself fires.
            QRadioButton* button = frm.findChild<QRadioButton*>(QString("BaudSel%1").arg(baudCode - 1));
            Clock::time_point posted;
            bool postedInCycle = false;
            const auto clicked = QObject::connect(button, &QRadioButton::clicked, &frm, [&] {
                (postedInCycle ? row.clicksInCycle : row.clicks).push_back(msSince(posted));
            });
            QTimer clicker;
            clicker.setTimerType(Qt::PreciseTimer);
            clicker.setSingleShot(true);
            Clock::time_point due;
            QObject::connect(&clicker, &QTimer::timeout, [&] {
                row.timerLate.push_back(msSince(due));
                const QPointF at = QRectF(button->rect()).center();
                posted = Clock::now();
                postedInCycle = monitor.cycleRunning();
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        button, new QMouseEvent(type, at, button->mapToGlobal(at), Qt::LeftButton,
                                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                Qt::NoModifier));
                const int next = 5 + int(random() % 30);
                due = Clock::now() + std::chrono::milliseconds(next);
                clicker.start(next);
            });
            due = Clock::now() + std::chrono::milliseconds(10);
            clicker.start(10);
            waitMs(5000);
            clicker.stop();
            QObject::disconnect(clicked);
            row.clicks.insert(row.clicks.end(), row.clicksInCycle.begin(), row.clicksInCycle.end());
            rows.push_back(row);
        }
    }

    std::printf(
        "## Poll cycle against a minimal client\n\nThe program's cycle (as `cycleFinished` reports it, on the "
        "monitor's thread) and a minimal client's, a few dozen lines with plain blocking reads through the same "
        "library, sending the same bytes, one after the other against the same virtual board. The wire time "
        "counts every byte both ways at the baud rate; on a pseudo-terminal only the board's replies take their "
        "time.\n\n| mode | baud | pairs | program cycle median (ms) | client cycle median (ms) | program / client "
        "(target ≤ 1.02) | pairwise program / client, median | wire time (ms) | CPU per cycle, program / client, "
        "median (ms) | sensors read / client cycles failed |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %d | %d | %.2f | %.2f | %.3f | %.3f | %.1f | %.2f / %.2f | %d / %d |\n",
                    modeName(r.settings.mode), baudRate(r.settings.baud), r.pairs, r.program, r.client,
                    r.program / r.client, r.pairwise, wireMs(r.settings), r.programCpu, r.clientCpu, r.readings,
                    r.clientFailed);

    std::printf(
        "\n## Polling: CPU, pause, clicks\n\nThe monitor polls on its thread with its 100 ms pause, the window "
        "shows what it finds. CPU is the whole process's time on a CPU (all threads, from "
        "`/proc/self/task/*/schedstat`) over the wall time, in %d rounds of 1.5 s: the lowest round beside the "
        "median, because the machine's cost of the same work jumps severalfold for tens of seconds at a time. "
        "Targets: CPU ≤ 1 %% point to point, ≤ 2 %% master-slave; pause 100 ms ± 1 ms; a click handled within "
        "20 ms at the 99th percentile.\n\n| mode | baud | CPU lowest / median (%% of a core) | of it the "
        "monitor's thread, lowest / median | threads put on a CPU /s, median | pause − 100 ms: median / p99 "
        "/ largest (ms) | clicks (during a cycle) | click handled after: median / p99 / p99 during a cycle (ms) "
        "| click timer late: median / p99 (ms) |\n|---|---|---|---|---|---|---|---|---|\n",
        cpuRounds);
    for (const Row& r : rows) {
        double largest = 0;
        std::vector<double> size;
        for (double d : r.pauseDeviation) {
            largest = std::abs(d) > std::abs(largest) ? d : largest;
            size.push_back(std::abs(d));
        }
        std::printf(
            "| %s | %d | %.2f / %.2f | %.2f / %.2f | %.0f | %+.2f / ±%.2f / %+.2f | %zu (%zu) | %.2f / %.2f / %.2f | "
            "%.2f / %.2f |\n",
            modeName(r.settings.mode), baudRate(r.settings.baud), percentile(r.cpu, 0), median(r.cpu),
            percentile(r.monitorCpu, 0), median(r.monitorCpu), median(r.wakeups), median(r.pauseDeviation),
            percentile(size, 0.99), largest, r.clicks.size(), r.clicksInCycle.size(), median(r.clicks),
            percentile(r.clicks, 0.99), percentile(r.clicksInCycle, 0.99), median(r.timerLate),
            percentile(r.timerLate, 0.99));
    }
    std::fflush(stdout);

    // Memory: point to point at 38400 baud, cycles back to back on this thread, the window showing each.
    frm.findChild<QRadioButton*>("ComunSel0")->click();
    frm.findChild<QRadioButton*>("BaudSel5")->click();
    monitor.stop();
    monitor.stop();
    monitor.removeSink(&tap);
    for (int i = 0; i < 200; ++i) {
        monitor.runCycle();
        QCoreApplication::processEvents();
    }
    const long warm = residentKb();
    for (int i = 0; i < memoryCycles; ++i) {
        monitor.runCycle();
        QCoreApplication::processEvents();
    }
    const long late = residentKb();
    std::printf("\n## Memory\n\nResident memory after 200 warm-up cycles: %ld KiB; after %d more cycles: %ld KiB "
                "(growth %+ld KiB).\n",
                warm, memoryCycles, late, late - warm);
    return 0;
}
