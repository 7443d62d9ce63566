// The window attached against the window on its own line: how often its panels show the board (the period of its
// cycleShown, median and p90) and its own share of a core (all the threads of this process, which runs nothing else),
// in rounds that alternate the two ways, each on a virtual board of its own. Attached, es1wr-cli watch holds the line
// and sweeps once a minute itself: the window's cycles come at the pause it asks for. Never passes or fails. Usage:
// bench_attachedwindow [ROUNDS [SECONDS]] (default 6 8); ES1WR_SIM and ES1WR_CLI name the programs. Copyright (c) 2026
// The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "figures.h"
#include "link/lnkioport.h"
#include "simprocess.h"
#include "threadcpu.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace es1wr;

namespace {

struct Round {
    std::vector<double> periodsMs;
    double cpuShare = -1;
};

// The window on the board's line for the seconds, after it has shown its first readings.
Round measure(const SimProcess& sim, int seconds) {
    LnkioPort port;
    StartOptions options;
    options.devices[0] = sim.link();
    options.noHistory = true;
    TEs1WrFrm frm(port, options);
    frm.show();
    // Past the first conversion and the attachment.
    if (!QTest::qWaitFor([&] { return frm.panel(0).rom().has_value(); }, 20000))
        return {};
    QTest::qWait(1000);
    Round round;
    QElapsedTimer clock;
    std::vector<qint64> shown;
    QObject::connect(&frm, &TEs1WrFrm::cycleShown, &frm, [&] { shown.push_back(clock.nsecsElapsed()); });
    clock.start();
    const double cpuBefore = static_cast<double>(processCpuNs());
    QTest::qWait(seconds * 1000);
    round.cpuShare = (static_cast<double>(processCpuNs()) - cpuBefore) / static_cast<double>(clock.nsecsElapsed());
    for (size_t i = 1; i < shown.size(); ++i)
        round.periodsMs.push_back(static_cast<double>(shown[i] - shown[i - 1]) / 1e6);
    return round;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // A home of its own: nothing remembered, nothing recorded, a runtime folder of its own for the holder's socket.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home.filePath("run").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", "build/bin/es1wr-sim");
    QApplication app(argc, argv);
    // This process's notes only: the holder's say when it serves.
    QLoggingCategory::setFilterRules(QStringLiteral("es1wr.*.info=false\nes1wr.*.warning=false"));
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 8;

    std::vector<double> own;
    std::vector<double> attached;
    std::vector<double> ownCpu;
    std::vector<double> attachedCpu;
    std::vector<double> ownRounds;
    std::vector<double> attachedRounds;
    for (int r = 0; r < rounds; ++r) {
        // The two ways alternate which goes first, so that a slow spell of the machine weighs on both.
        for (int way = 0; way < 2; ++way) {
            const bool holder = (way + r) % 2 == 1;
            // A board of its own each time: the link library keeps the window's port open as long as the process.
            SimProcess sim;
            if (!sim.started()) {
                std::fprintf(stderr, "bench_attachedwindow: the virtual board did not start\n");
                return 1;
            }
            QProcess watch;
            if (holder) {
                watch.start(qEnvironmentVariable("ES1WR_CLI", "build/bin/es1wr-cli"),
                            {"watch", "-v", "--device", sim.link(), "--interval", "60"});
                QString err;
                if (!QTest::qWaitFor(
                        [&] {
                            err += QString::fromUtf8(watch.readAllStandardError());
                            return err.contains("serving the line on");
                        },
                        20000)) {
                    std::fprintf(stderr, "bench_attachedwindow: the holder does not serve: %s\n", qPrintable(err));
                    return 1;
                }
            }
            const Round round = measure(sim, seconds);
            if (holder) {
                watch.terminate();
                watch.waitForFinished(10000);
            }
            auto& periods = holder ? attached : own;
            periods.insert(periods.end(), round.periodsMs.begin(), round.periodsMs.end());
            (holder ? attachedCpu : ownCpu).push_back(round.cpuShare);
            (holder ? attachedRounds : ownRounds).push_back(median(round.periodsMs));
        }
    }
    const auto row = [](const char* name, const std::vector<double>& periods, const std::vector<double>& byRound,
                        const std::vector<double>& cpu) {
        std::printf("%-10s period median %6.1f ms  p90 %6.1f ms  (round medians %6.1f..%6.1f, %zu cycles)  window CPU "
                    "median %5.2f %%  lowest %5.2f %%\n",
                    name, median(periods), percentile(periods, 0.9), percentile(byRound, 0), percentile(byRound, 1),
                    periods.size(), 100 * median(cpu), 100 * percentile(cpu, 0));
    };
    row("own line", own, ownRounds, ownCpu);
    row("attached", attached, attachedRounds, attachedCpu);
    std::printf("attached / own: period %.3f (median of all cycles)\n", median(attached) / median(own));
    return 0;
}
