// Measures the program against the virtual board: poll cycle length against its bytes' wire time, CPU and
// context switches while polling, how late a click is handled during a cycle's wait, start-up to the first
// poll, and memory over many cycles. Prints Markdown; never passes or fails on time.
#include "es1wrfrm.h"
#include "lnkioport.h"
#include "residentmemory.h"
#include "simprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400};
const char* const kModes[] = {"Point to Point", "9 bit Master-Sl. (MRV 07 RS485 conv.)",
                              "9 bit Master-Sl. (generic RS485 conv.)"};

// Request and reply lengths of one cycle with both sensors present: K, V, then per channel L S R A M C.
struct Query {
    int request;
    int reply; // 0: one-way
};
const std::vector<Query> kCycle = {{1, 1}, {1, 2},  {3, 16}, {3, 1},   {10, 18}, {3, 1},  {19, 1},
                                   {6, 0}, {3, 16}, {3, 1},  {10, 18}, {3, 1},   {19, 1}, {6, 0}};

// The time a cycle's bytes need on the wire: the physical limit. Master-slave adds the address and length
// bytes, the acknowledgement, the address alone that polls for the reply, and the program's 10 ms pause.
double wireMs(int mode, int baud) {
    const double c = (mode == 0 ? 10.0 : 11.0) / baud * 1000.0;
    double ms = 0;
    for (const Query& q : kCycle) {
        if (mode == 0) {
            ms += (q.request + q.reply) * c;
            continue;
        }
        ms += (2 + q.request + 1) * c;
        if (q.reply > 0)
            ms += 10 + (1 + q.reply) * c;
    }
    return mode == 0 ? ms : ms + c; // FlushRx: the address alone
}

// What a pseudo-terminal really paces: the board's replies (and, master-slave, the acknowledgements, the
// address bytes' turnaround aside, and the program's 10 ms pauses).
double repliesMs(int mode, int baud) {
    const double c = (mode == 0 ? 10.0 : 11.0) / baud * 1000.0;
    double ms = 0;
    for (const Query& q : kCycle)
        ms += mode == 0 ? q.reply * c : (1 + q.reply) * c + (q.reply > 0 ? 10 : 0);
    return ms;
}

double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

rusage usage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * v.size()))];
}

void choose(TEs1WrFrm& frm, const QString& text) {
    for (QRadioButton* b : frm.findChildren<QRadioButton*>())
        if (b->text() == text)
            b->click();
}

// Lets the window run (its poll timer included) for the given time, blocking in the event loop.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int soakCycles = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Optional: only this link mode (0..2) and baud rate, e.g. "0:4800".
    const QString only = argc > 2 ? QString(argv[2]) : QString();
    int qargc = 1;
    QApplication app(qargc, argv);

    SimProcess sim;
    if (!sim.started()) {
        std::fprintf(stderr, "bench_cycle: cannot start the virtual board (set ES1WR_SIM)\n");
        return 1;
    }
    qputenv("LNKIO_COM1", sim.link().toLocal8Bit());
    LnkioPort port;

    QElapsedTimer clock;
    clock.start();
    TEs1WrFrm frm(port);
    frm.show();
    QTimer& timer = *frm.findChild<QTimer*>("CommTmr");
    // Connected after the window's own handler, so this runs as each cycle ends.
    std::vector<double> ticks;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed() / 1e6); });

    // Start-up: from creating the window to the first poll cycle, and to the first reading on screen.
    double firstReading = -1;
    {
        QEventLoop loop;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (firstReading < 0 && !frm.findChild<QLabel*>("Temp1Wn")->text().isEmpty()) {
                firstReading = clock.nsecsElapsed() / 1e6;
                loop.quit();
            }
        });
        probe.start(2);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::printf("## Start-up\n\nFrom creating the window: the first reading on screen after %.0f ms, the first "
                "poll cycle over after %.0f ms (virtual board, 19200 baud, point to point; the first cycle starts "
                "when the 100 ms poll timer first fires).\n\n",
                firstReading, ticks.empty() ? -1.0 : ticks.front());

    std::printf("## Poll cycle, CPU and responsiveness\n\nThe wire time counts every byte both ways at the baud "
                "rate. On a pseudo-terminal the program's own bytes arrive at once, so only the board's replies take "
                "their wire time: the last column but three compares the cycle with that.\n\n"
                "| mode | baud | cycle median (ms) | wire time (ms) | cycle / wire | cycle / paced replies | poll "
                "period median (ms) | CPU (%% of a core) | voluntary context switches /s | click handled after, "
                "median / p99 (ms) |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::mt19937 random(7);
    for (int mode = 0; mode < 3; ++mode) {
        for (int baud : kBauds) {
            if (!only.isEmpty() && only != QString("%1:%2").arg(mode).arg(baud))
                continue;
            choose(frm, kModes[mode]);
            choose(frm, QString("%1 Baud").arg(baud));
            waitMs(400 + 3'000'000 / baud); // the next cycle re-opens the link; let the board settle

            // Cycle length: back to back, each timed alone.
            timer.stop();
            std::vector<double> cycles;
            const int count = baud >= 9600 ? 20 : 6;
            for (int i = 0; i < count; ++i) {
                QElapsedTimer t;
                t.start();
                frm.CommTmrTimer();
                cycles.push_back(t.nsecsElapsed() / 1e6);
            }
            const bool seen = !frm.findChild<QLabel*>("RomCd1Wn")->text().isEmpty();

            // Polling as the window does it: what it costs, and the poll period.
            const int seconds = baud >= 9600 ? 4 : 8;
            ticks.clear();
            timer.start();
            const rusage before = usage();
            QElapsedTimer wall;
            wall.start();
            waitMs(seconds * 1000);
            const rusage after = usage();
            const double elapsed = wall.nsecsElapsed() / 1e9;
            std::vector<double> periods;
            for (size_t i = 1; i < ticks.size(); ++i)
                periods.push_back(ticks[i] - ticks[i - 1]);

            // Clicks at random moments while a cycle waits: how late the window's thread gets to each.
            std::vector<double> clickDelays;
            QTimer clicker;
            clicker.setTimerType(Qt::PreciseTimer);
            QObject::connect(&clicker, &QTimer::timeout, [&] {
                clicker.setInterval(5 + int(random() % 30));
                if (!frm.cycle().running())
                    return;
                QElapsedTimer posted;
                posted.start();
                QMetaObject::invokeMethod(
                    &frm, [&clickDelays, posted] { clickDelays.push_back(posted.nsecsElapsed() / 1e6); },
                    Qt::QueuedConnection);
            });
            clicker.start(10);
            waitMs(seconds * 1000);
            clicker.stop();

            const double median = percentile(cycles, 0.5);
            std::printf("| %s | %d | %.1f%s | %.1f | %.2f | %.2f | %.1f | %.2f | %.0f | %.2f / %.2f |\n",
                        mode == 0   ? "point to point"
                        : mode == 1 ? "master-slave (1)"
                                    : "master-slave (2)",
                        baud, median, seen ? "" : " (board not seen)", wireMs(mode, baud), median / wireMs(mode, baud),
                        median / repliesMs(mode, baud), percentile(periods, 0.5),
                        (cpuSeconds(after) - cpuSeconds(before)) / elapsed * 100.0,
                        (after.ru_nvcsw - before.ru_nvcsw) / elapsed, percentile(clickDelays, 0.5),
                        percentile(clickDelays, 0.99));
            std::fflush(stdout);
        }
    }

    // Memory: point to point at 38400 baud, cycles back to back.
    choose(frm, kModes[0]);
    choose(frm, "38400 Baud");
    waitMs(500);
    timer.stop();
    for (int i = 0; i < 200; ++i)
        frm.CommTmrTimer();
    const long warm = residentKb();
    for (int i = 0; i < soakCycles; ++i)
        frm.CommTmrTimer();
    const long late = residentKb();
    std::printf("\n## Memory\n\nResident memory after 200 warm-up cycles: %ld KiB; after %d more cycles: %ld KiB "
                "(growth %+ld KiB).\n",
                warm, soakCycles, late, late - warm);
    return 0;
}
