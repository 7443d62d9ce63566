// Measures the program's poll cycle through a USB converter's latency timer, as the virtual board models it:
// one board point to point and master-slave, and a sweep of 16 boards on a bus, each beside a minimal client
// in the same run and the wire time. Prints Markdown; never passes or fails on time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/boardsession.h"
#include "figures.h"
#include "minimalclient.h"
#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

struct Row {
    double program = 0, client = 0, pairwise = 0, wire = 0;
    int pairs = 0, failed = 0, missed = 0;
};

// Program sweeps and minimal-client sweeps one after the other, so both meet the same moments of a noisy machine.
Row measure(const QString& device, const Setup& setup, int pairs) {
    CliOptions options;
    options.command = CliOptions::Command::Watch;
    options.device = device;
    options.link.mode = setup.mode;
    for (int i = 0; i < setup.boards; ++i)
        options.addresses.push_back(kFirstAddress + i);
    options.link.slaveAddress = kFirstAddress;
    BoardSession session(options);
    Row row;
    if (!session.open().up()) {
        std::fprintf(stderr, "bench_adapters: the link to %s does not open\n", qPrintable(device));
        row.failed = -1;
        return row;
    }
    const auto sweep = [&] {
        int answered = 0;
        for (std::size_t i = 0; i < session.size(); ++i)
            answered += session.cycle(i).answering() ? 1 : 0;
        return answered;
    };
    sweep(); // the first cycle of each board starts its sensors' first conversions
    std::vector<double> program, client, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        auto t = Clock::now();
        row.missed += setup.boards - sweep();
        program.push_back(msSince(t));
        t = Clock::now();
        for (int i = 0; i < setup.boards; ++i) {
            MinimalClient minimal(setup.mode, kFirstAddress + i);
            row.failed += minimal.cycle() ? 0 : 1;
        }
        client.push_back(msSince(t));
        ratios.push_back(program.back() / client.back());
    }
    LinkSettings s = options.link;
    row.program = median(program);
    row.client = median(client);
    row.pairwise = median(ratios);
    row.pairs = pairs;
    row.wire = wireMs(s) * setup.boards;
    return row;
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
    const int timers[] = {0, 16, 4, 1};
    std::map<std::pair<int, int>, Row> rows; // (setup, timer)
    for (int timer : timers) {
        // Point to point, the first board of the bus alone answers.
        SimProcess sim({"--boards", boards.join(','), "--usb-latency", QString::number(timer)});
        if (!sim.started()) {
            std::fprintf(stderr, "bench_adapters: cannot start the virtual board (set ES1WR_SIM)\n");
            return 1;
        }
        for (int i = 0; i < int(std::size(kSetups)); ++i)
            rows[{i, timer}] = measure(sim.link(), kSetups[i], kSetups[i].boards > 1 ? sweepPairs : pairs);
    }

    std::printf(
        "The virtual board at 19200 baud behind a modelled USB converter (`es1wr-sim --usb-latency MS`: what the "
        "board sends reaches the program MS after its first byte, the slow end of what a real converter does; "
        "\"none\" is the bare pseudo-terminal). The program's cycles (`BoardMonitor::runCycle`, as `es1wr-cli "
        "watch` runs them; a sweep is one cycle of each of the 16 boards at 128..143, back to back) and a minimal "
        "client's, a few dozen lines with plain blocking reads through the same library sending the same bytes, one "
        "after the other. The wire time counts every byte both ways at the baud rate; the timer's share is how "
        "much of the program's cycle it adds over the bare pseudo-terminal; the waits are how many times a cycle "
        "meets the timer.\n\n"
        "| link | timer | pairs | program (ms) | client (ms) | program / client, pairwise median (target ≤ 1.02 "
        "at 16 ms) | wire time (ms) | waits × timer (ms) | timer's share of the program's cycle | boards not "
        "answering / client cycles failed |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int i = 0; i < int(std::size(kSetups)); ++i) {
        const double bare = rows[{i, 0}].program;
        for (int timer : timers) {
            const Row& r = rows[{i, timer}];
            const int waits = timerWaits(kSetups[i].mode) * kSetups[i].boards;
            std::printf("| %s | %s | %d | %.1f | %.1f | %.3f | %.1f | %d × %d = %d | %s | %d / %d |\n", kSetups[i].name,
                        timer ? qPrintable(QStringLiteral("%1 ms").arg(timer)) : "none", r.pairs, r.program, r.client,
                        r.pairwise, r.wire, waits, timer, waits * timer,
                        timer ? qPrintable(QStringLiteral("%1 %").arg((r.program - bare) / r.program * 100, 0, 'f', 0))
                              : "—",
                        r.missed, r.failed);
        }
    }
    std::printf("\nWhat a 1 ms timer gives over the 16 ms one, the program's cycle:");
    for (int i = 0; i < int(std::size(kSetups)); ++i)
        std::printf("%s %s %.0f ms instead of %.0f ms (%.1f× as fast)", i ? ";" : "", kSetups[i].name,
                    rows[{i, 1}].program, rows[{i, 16}].program, rows[{i, 16}].program / rows[{i, 1}].program);
    std::printf(".\n");
    return 0;
}
