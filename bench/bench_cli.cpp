// Measures es1wr-cli against the virtual board: how long a scan of the whole bus takes, empty and with three
// boards, and the CPU share of one core that watch uses point to point. Prints Markdown; never passes or fails.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "simprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An empty ES1WR_CLI counts as unset, and then the program is looked for beside this one. Qt needs
// the application object for that folder, so call this only after main has created it.
QString cliProgram() {
    const QString set = qEnvironmentVariable("ES1WR_CLI");
    return set.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/es1wr-cli") : set;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it gives the upper
// of the two middle values: for four runs, index 2, the third smallest. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Seconds from starting `es1wr-cli scan` to its end, and whether it ended as expected.
double scanSeconds(const QString& device, int baud, int expectedExit) {
    QProcess p;
    // Only standard output is dropped; standard error stays readable for the message below.
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(cliProgram(), {"scan", "--device", device, "--mode", "ms1", "--baud", QString::number(baud)});
    // The exit code counts as well as the end: a scan that stops early with another code would
    // otherwise pass for a fast one.
    if (!p.waitForFinished(60000) || p.exitCode() != expectedExit) {
        std::fprintf(stderr, "bench_cli: scan ended with %d: %s\n", p.exitCode(), p.readAllStandardError().constData());
        return -1.0;
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// CPU time of every thread of the process, in nanoseconds (the first field of each task's schedstat).
qint64 cpuNanoseconds(qint64 pid) {
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        // A thread may end between the listing and this open; it then adds nothing. The figures
        // are running totals, so callers take the difference of two calls.
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so the lower bound of 1 keeps both lists of results
    // from being empty.
    const int scans = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", QFile::encodeName(QCoreApplication::applicationDirPath() + "/es1wr-sim"));

    std::printf("## es1wr-cli\n\n### Scan of the whole bus (128..255), mode ms1\n\n"
                "From starting `es1wr-cli scan` to its end (process start included), median of %d runs.\n\n"
                "| bus | baud | scan (s) | per address (ms) |\n|---|---|---|---|\n",
                scans);
    struct Bus {
        const char* name;
        QStringList simArguments;
        int exitCode;
    };
    // The last field is the exit code the scan must end with: 1 on the silent bus, 0 where boards
    // answer.
    const Bus buses[] = {{"empty (a silent board)", {"--exec", "silent 1"}, 1},
                         {"three boards (130, 131, 140)", {"--boards", "130,131,140"}, 0}};
    for (const Bus& bus : buses) {
        for (int baud : {19200, 38400}) {
            SimProcess sim(bus.simArguments);
            if (!sim.started()) {
                std::fprintf(stderr, "bench_cli: cannot start the virtual board (set ES1WR_SIM)\n");
                return 1;
            }
            std::vector<double> times;
            for (int i = 0; i < scans; ++i)
                times.push_back(scanSeconds(sim.link(), baud, bus.exitCode));
            // The bus has 128 addresses, 128 to 255: a scan of 6.4 s comes to 50 ms per address.
            const double s = median(times);
            std::printf("| %s | %d | %.2f | %.1f |\n", bus.name, baud, s, s * 1000.0 / 128.0);
        }
    }

    std::printf("\n### watch, point to point, 19200 baud\n\n"
                "CPU time of all its threads (`/proc/PID/task/*/schedstat`) over wall time, %d rounds of 5 s after "
                "3 s of warm-up; output to /dev/null.\n\n"
                "| interval | CPU of one core, lowest (%%) | median (%%) |\n|---|---|---|\n",
                rounds);
    for (const char* interval : {"1", "0.1"}) {
        // Declared before the watch, so on leaving the scope the watch is destroyed first and the
        // board it reads from last.
        SimProcess sim;
        QProcess watch;
        watch.setStandardOutputFile(QProcess::nullDevice());
        watch.start(cliProgram(), {"watch", "--device", sim.link(), "--interval", interval});
        if (!sim.started() || !watch.waitForStarted()) {
            std::fprintf(stderr, "bench_cli: cannot start watch\n");
            return 1;
        }
        QThread::msleep(3000);
        std::vector<double> shares;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            clock.start();
            const qint64 before = cpuNanoseconds(watch.processId());
            QThread::msleep(5000);
            const qint64 used = cpuNanoseconds(watch.processId()) - before;
            // Divides by the measured time, since a sleep may overrun its 5 s. For example, 25 ms
            // of CPU over 5 s is 0.5 % of a core.
            shares.push_back(100.0 * static_cast<double>(used) / static_cast<double>(clock.nsecsElapsed()));
        }
        watch.terminate();
        watch.waitForFinished(5000);
        // Dereferencing the minimum needs at least one share, which the bound on rounds ensures.
        std::printf("| %s s | %.3f | %.3f |\n", interval, *std::min_element(shares.begin(), shares.end()),
                    median(shares));
    }
    return 0;
}
