// Measures the program's poll cycle through a USB converter's latency timer, as the virtual board models it:
// one board point to point and master-slave, and a sweep of 16 boards on a bus, each beside a minimal client
// in the same run and the wire time. Prints Markdown; never passes or fails on time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "link/lnkioport.h"
#include "minimalclient.h"
#include "monitor/linemonitor.h"
#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

using namespace es1wr;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

constexpr int kBoards = 16;
constexpr int kFirstAddress = 128;

struct Setup {
    const char* name;
    int mode;
    int boards; // cycled in turn, back to back: one sweep
};
const Setup kSetups[] = {{"one board, point to point", 0, 1},
                         {"one board, master-slave (1)", 1, 1},
                         {"16 boards, master-slave (1)", 1, kBoards}};

// Times each query waits for the converter's timer in one board's cycle: a reply point to point; the
// acknowledgement and the reply master-slave, the acknowledgement alone for the two one-way commands.
int timerWaits(int mode) {
    int waits = 0;
    for (const Query& q : kCycle)
        waits += mode == 0 ? (q.reply > 0 ? 1 : 0) : (q.reply > 0 ? 2 : 1);
    return waits;
}

// The calling thread's scheduler figures: time on a CPU, time runnable but waiting for one, times put on one.
struct Sched {
    double waitMs = 0;
    std::uint64_t runs = 0;
};
Sched ownSched() {
    std::ifstream stat("/proc/thread-self/schedstat");
    std::uint64_t ns = 0, waiting = 0, runs = 0;
    stat >> ns >> waiting >> runs;
    return {double(waiting) / 1e6, runs};
}

// The samples of one setup behind one converter, gathered over the rounds.
struct Samples {
    std::vector<double> program, client, ratios, netRatios, programWait, clientWait, programRuns, clientRuns;
    int failed = 0, incomplete = 0;
    double wire = 0;
};

// The converter in front of the program: its timer, and whether it ticks all the time as a real chip's does.
struct Converter {
    int timer;
    bool running;
    QString name() const {
        return timer == 0 ? QStringLiteral("none")
                          : QStringLiteral("%1 ms%2").arg(timer).arg(running ? QStringLiteral(", running") : QString());
    }
    bool operator<(const Converter& o) const { return std::pair(timer, running) < std::pair(o.timer, o.running); }
};

// Program sweeps and minimal-client sweeps one after the other, so both meet the same moments of a noisy machine;
// each also without the time its thread waited for a CPU, which a loaded machine adds to both at random.
void measure(const QString& device, const Setup& setup, int pairs, Samples& out) {
    LinkSettings link;
    link.mode = static_cast<LinkSettings::Mode>(setup.mode);
    link.slaveAddress = kFirstAddress;
    std::vector<int32_t> addresses;
    for (int i = 0; i < setup.boards; ++i)
        addresses.push_back(kFirstAddress + i);
    // As es1wr-cli watch polls: one monitor owns the line, its cycles run on this thread.
    LnkioPort port;
    LineMonitor monitor(port);
    monitor.setSettings(link);
    monitor.setAddresses(addresses);
    monitor.setPortDevice(link.port, device);
    monitor.openLink();
    if (!monitor.portStatus(link.port).up()) {
        std::fprintf(stderr, "bench_adapters: the link to %s does not open\n", qPrintable(device));
        out.failed += pairs * setup.boards;
        return;
    }
    // Board cycles that did not answer or missed a reading.
    const auto sweep = [&] {
        int incomplete = 0;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const CycleResult result = monitor.runCycle(i);
            incomplete += !result.answering() || !result.readings[0] || !result.readings[1] ? 1 : 0;
        }
        return incomplete;
    };
    sweep(); // the first cycle of each board starts its sensors' first conversions
    for (int pair = 0; pair < pairs; ++pair) {
        Sched before = ownSched();
        auto t = Clock::now();
        out.incomplete += sweep();
        const double program = msSince(t);
        Sched after = ownSched();
        const double programWait = after.waitMs - before.waitMs;
        out.programRuns.push_back(double(after.runs - before.runs) / setup.boards);

        before = after;
        t = Clock::now();
        for (int i = 0; i < setup.boards; ++i) {
            MinimalClient minimal(setup.mode, kFirstAddress + i);
            out.failed += minimal.cycle() ? 0 : 1;
        }
        const double client = msSince(t);
        after = ownSched();
        const double clientWait = after.waitMs - before.waitMs;
        out.clientRuns.push_back(double(after.runs - before.runs) / setup.boards);

        out.program.push_back(program);
        out.client.push_back(client);
        out.ratios.push_back(program / client);
        out.netRatios.push_back((program - programWait) / (client - clientWait));
        out.programWait.push_back(programWait);
        out.clientWait.push_back(clientWait);
    }
    out.wire = wireMs(link) * setup.boards;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int sweepPairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", QFile::encodeName(QCoreApplication::applicationDirPath() + "/es1wr-sim"));
    QLoggingCategory::setFilterRules(QStringLiteral("es1wr.*=false")); // the figures only

    QStringList boards;
    for (int i = 0; i < kBoards; ++i)
        boards << QString::number(kFirstAddress + i);
    // The model's timer from a reply's first byte for every setup; a real chip's running timer for one board.
    const Converter converters[] = {{0, false}, {16, false}, {4, false}, {1, false}, {16, true}, {1, true}};
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const Converter& converter : converters) {
        // Point to point, the first board of the bus alone answers.
        QStringList arguments{"--boards", boards.join(','), "--usb-latency", QString::number(converter.timer)};
        if (converter.running)
            arguments << "--usb-timer"
                      << "running";
        sims.push_back(std::make_unique<SimProcess>(arguments));
        if (!sims.back()->started()) {
            std::fprintf(stderr, "bench_adapters: cannot start the virtual board (set ES1WR_SIM)\n");
            return 1;
        }
    }
    // In rounds, every converter and setup a few pairs each time: the machine's slow drifts reach them all alike.
    // The model's timer from a reply's first byte for every setup; a real chip's running timer for one board.
    std::map<std::pair<int, Converter>, Samples> rows; // (setup, converter)
    const int rounds = std::min(pairs, 5);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t c = 0; c < std::size(converters); ++c)
            for (int i = 0; i < int(std::size(kSetups)); ++i) {
                if (kSetups[i].boards > 1 && converters[c].running)
                    continue;
                const int total = kSetups[i].boards > 1 ? sweepPairs : pairs;
                const int now = total / rounds + (round < total % rounds ? 1 : 0);
                if (now > 0)
                    measure(sims[c]->link(), kSetups[i], now, rows[{i, converters[c]}]);
            }

    std::printf(
        "The virtual board at 19200 baud behind a modelled USB converter (`es1wr-sim --usb-latency MS`: what the "
        "board sends reaches the program MS after its first byte, the slow end of what a real converter does; "
        "\"running\" is a timer that ticks all the time as a real chip's does, `--usb-timer running`, so a reply "
        "waits for the next tick and one that spans a tick comes in two pieces a timer apart; \"none\" is the bare "
        "pseudo-terminal). The program's cycles (`LineMonitor::runCycle`, as `es1wr-cli "
        "watch` runs them; a sweep is one cycle of each of the 16 boards at 128..143, back to back) and a minimal "
        "client's, a few dozen lines with plain blocking reads through the same library sending the same bytes, one "
        "after the other, in rounds that take every converter in turn. The wire time counts every byte both ways at "
        "the baud rate; the timer's share is how much of the program's cycle it adds over the bare pseudo-terminal; "
        "the waits are how many times a cycle meets the timer (a long reply's own wire time hides part of each). "
        "\"Net\" leaves out the time the thread was ready to run but waited for a CPU (`schedstat`), which a loaded "
        "machine adds at random; wake-ups are the times the thread was put on a CPU, per board cycle. The last column "
        "counts the program's board cycles that missed a reading or the board, and the client's cycles with a reply "
        "that did not come whole.\n\n"
        "| link | timer | pairs | program (ms) | client (ms) | program / client, pairwise median (target ≤ 1.02 "
        "at 16 ms) | net of waiting for a CPU | wire time (ms) | waits × timer (ms) | timer's share of the program's "
        "cycle | waiting for a CPU, program / client (ms) | wake-ups, program / client | cycles that failed: program "
        "/ client |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const auto medianOf = [&](int i, const Converter& c) { return median(rows[{i, c}].program); };
    for (int i = 0; i < int(std::size(kSetups)); ++i) {
        const double bare = medianOf(i, Converter{0, false});
        for (const Converter& c : converters) {
            const auto found = rows.find({i, c});
            if (found == rows.end())
                continue;
            const Samples& r = found->second;
            const double program = median(r.program);
            const int waits = timerWaits(kSetups[i].mode) * kSetups[i].boards;
            const QString share =
                c.timer ? QStringLiteral("%1 %").arg(std::round((program - bare) / program * 100) + 0.0, 0, 'f', 0)
                        : QStringLiteral("—");
            std::printf("| %s | %s | %zu | %.1f | %.1f | %.3f | %.3f | %.1f | %d × %d = %d | %s | %.1f / %.1f | %.0f / "
                        "%.0f | %d / %d |\n",
                        kSetups[i].name, qPrintable(c.name()), r.program.size(), program, median(r.client),
                        median(r.ratios), median(r.netRatios), r.wire, waits, c.timer, waits * c.timer,
                        qPrintable(share), median(r.programWait), median(r.clientWait), median(r.programRuns),
                        median(r.clientRuns), r.incomplete, r.failed);
        }
    }
    std::printf("\nWhat a 1 ms timer gives over the 16 ms one, the program's cycle:");
    for (int i = 0; i < int(std::size(kSetups)); ++i)
        std::printf("%s %s %.0f ms instead of %.0f ms (%.1f× as fast)", i ? ";" : "", kSetups[i].name,
                    medianOf(i, Converter{1, false}), medianOf(i, Converter{16, false}),
                    medianOf(i, Converter{16, false}) / medianOf(i, Converter{1, false}));
    std::printf(".\n");
    return 0;
}
