// Measures es1wr-cli watch's exporters against a real mosquitto and the virtual board: how long a reading takes
// to reach an MQTT subscriber, and the CPU share of one core that watch uses with MQTT and metrics on (and off,
// for comparison). Prints Markdown; never passes or fails.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "mqttbroker.h"
#include "mqttprobe.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// ES1WR_CLI picks the program to measure; unset or empty, it is the es1wr-cli beside this binary.
// Both latency() and cpu() start what this returns.
QString cliProgram() {
    const QString set = qEnvironmentVariable("ES1WR_CLI");
    return set.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/es1wr-cli") : set;
}

// CPU time of each thread of a process, by thread name (threads of one name added up), in nanoseconds.
std::map<QString, qint64> threadNanoseconds(qint64 pid) {
    std::map<QString, qint64> byName;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // A thread can end between the listing and the open, so one whose files are gone is left
        // out rather than failing the whole snapshot.
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        // The first field of schedstat is the time spent on a CPU, in nanoseconds. comm ends in a
        // newline, which would otherwise become part of the key.
        byName[QString::fromUtf8(comm.readAll()).trimmed()] += stat.readAll().split(' ').value(0).toLongLong();
    }
    return byName;
}

// Without a prefix every thread counts; with one, only the threads whose names begin with it,
// which is how cpu() separates the exporters' share.
qint64 sum(const std::map<QString, qint64>& m, const QString& prefix = {}) {
    qint64 total = 0;
    for (const auto& [name, ns] : m)
        if (name.startsWith(prefix))
            total += ns;
    return total;
}

// GET /metrics, as a scrape would; the body's size, or -1.
qint64 scrape(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(2000))
        return -1;
    // Connection: close asks the server to end the reply by closing, which ends the read loop
    // below at once. On a connection kept open, the loop would wait another 2 s after the last
    // byte, longer than the one-second slot cpu() gives a scrape.
    s.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (s.waitForReadyRead(2000))
        reply += s.readAll();
    return reply.size();
}

// cpu() passes "--metrics 0", so the port is known only from the line watch prints on standard
// error. After 10 s without it the result is 0, which cpu() takes as nothing to scrape.
quint16 metricsPort(QProcess& watch) {
    static const QRegularExpression kLine(QStringLiteral("metrics on http://[^:]+:(\\d+)/metrics"));
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        watch.waitForReadyRead(100);
        // Collected over the passes, as the line may come in pieces.
        err += watch.readAllStandardError();
        const auto m = kLine.match(QString::fromUtf8(err));
        if (m.hasMatch())
            return static_cast<quint16>(m.captured(1).toUInt());
    }
    return 0;
}

// One line setup for both ends: sim goes to the virtual board and link to watch, so the two must
// name the same boards.
struct Bus {
    const char* name;
    QStringList sim;
    QStringList link;
};

const Bus kPointToPoint{"point to point, 19200 baud", {}, {}};
const Bus kBus{"three boards (130, 131, 140), ms1, 19200 baud",
               {"--boards", "130,131,140"},
               {"--mode", "ms1", "--address", "130,131,140"}};

// Reading → message at a subscriber: the state's time (when the monitor took the reading, in ms) to its arrival.
void latency(const Bus& bus, const char* interval, int messages) {
    SimProcess sim(bus.sim);
    MqttBroker broker;
    // The third level must be the node given to watch by --mqtt-node below, or nothing arrives and
    // the wait runs to its limit. The probe is set up before watch starts.
    MqttProbe probe(broker.port(), QStringLiteral("es1wr/bench/+/+/state"));
    QProcess watch;
    watch.setStandardOutputFile(QProcess::nullDevice());
    watch.start(cliProgram(),
                QStringList{"watch", "--device", sim.link(), "--interval", interval, "--mqtt",
                            QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "--mqtt-node", "bench"} +
                    bus.link);
    QElapsedTimer clock;
    clock.start();
    // Ten more than asked, since the first ten are dropped: for 400 it waits for 410. After 10
    // minutes it goes on with what has come, and the row shows the count really used.
    while (probe.messages().size() < messages + 10 && clock.elapsed() < 600000)
        QThread::msleep(100);
    watch.terminate();
    watch.waitForFinished(5000);
    std::vector<double> ms;
    const auto all = probe.messages();
    for (qsizetype i = 10; i < all.size(); ++i) { // past the retained ones and the first cycles
        const QString time = QJsonDocument::fromJson(all[i].payload).object()[QStringLiteral("time")].toString();
        const qint64 taken = QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch();
        // Microseconds to milliseconds, then the difference of two wall-clock times of one
        // machine: 5000012340 µs received and 5000000 ms taken give 12.34 ms. A clock step during
        // the run would show up here.
        ms.push_back(static_cast<double>(all[i].receivedUs) / 1000.0 - static_cast<double>(taken));
    }
    // The largest of an empty list cannot be dereferenced, so -1 stands for no messages.
    std::printf("| %s | %s s | %zu | %.2f | %.2f | %.2f |\n", bus.name, interval, ms.size(), median(ms),
                percentile(ms, 0.99), ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end()));
}

// CPU of watch over rounds of seconds, after 3 s of warm-up; with the exporters, a subscriber listens and the
// metrics are scraped once a second.
void cpu(const Bus& bus, bool exports, int rounds, int seconds) {
    SimProcess sim(bus.sim);
    MqttBroker broker;
    MqttProbe probe(broker.port());
    QProcess watch;
    watch.setStandardOutputFile(QProcess::nullDevice());
    QStringList args{"watch", "--device", sim.link(), "--interval", "1"};
    if (exports)
        args << "--mqtt" << QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()) << "--mqtt-node"
             << "bench"
             << "--mqtt-allow-set"
             << "--metrics"
             << "0";
    watch.start(cliProgram(), args + bus.link);
    // threadNanoseconds() needs the process id, which is 0 until the process runs.
    watch.waitForStarted();
    const quint16 port = exports ? metricsPort(watch) : 0;
    QThread::msleep(3000);
    std::vector<double> shares, exportShares;
    qint64 scrapes = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto before = threadNanoseconds(watch.processId());
        for (int s = 0; s < seconds; ++s) {
            if (port != 0 && scrape(port) > 0)
                ++scrapes;
            // Sleeps to the next full second since the round began, not for a full second, so
            // scrape times do not add up: after a 40 ms scrape in the first slot it sleeps 960 ms.
            // A slot already overrun sleeps 0.
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, (s + 1) * 1000 - clock.elapsed())));
        }
        const auto after = threadNanoseconds(watch.processId());
        const double wall = static_cast<double>(clock.nsecsElapsed());
        // 60 ms of CPU in a 5 s round is 1.2 %. Threads are added up, so several busy ones can
        // pass 100 %.
        shares.push_back(100.0 * static_cast<double>(sum(after) - sum(before)) / wall);
        // These prefixes must match watch's thread names; a renamed thread would drop out of this
        // share but stay in the total.
        exportShares.push_back(100.0 *
                               static_cast<double>(sum(after, "es1wr-mqtt") + sum(after, "es1wr-metrics") -
                                                   sum(before, "es1wr-mqtt") - sum(before, "es1wr-metrics")) /
                               wall);
    }
    watch.terminate();
    watch.waitForFinished(5000);
    // The index rather than the value, so that the exporters' share printed comes from the same
    // round as the lowest total. main() asks for at least one round, so the list is not empty.
    const auto lowest = std::min_element(shares.begin(), shares.end()) - shares.begin();
    std::printf("| %s | %s | %.3f | %.3f | %s | %lld |\n", bus.name,
                exports ? "MQTT (subscriber listening) + metrics (scraped each second)" : "none",
                shares[size_t(lowest)], median(shares),
                exports ? qPrintable(QStringLiteral("%1 / %2")
                                         .arg(exportShares[size_t(lowest)], 0, 'f', 3)
                                         .arg(median(exportShares), 0, 'f', 3))
                        : "-",
                static_cast<long long>(scrapes));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which the lower bounds turn into 20 messages or 1
    // round.
    const int messages = argc > 1 ? std::max(20, atoi(argv[1])) : 400;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    if (qEnvironmentVariableIsEmpty("ES1WR_SIM"))
        qputenv("ES1WR_SIM", QFile::encodeName(QCoreApplication::applicationDirPath() + "/es1wr-sim"));
    {
        // A trial start, ended with this block: latency() and cpu() do not check their own boards.
        SimProcess sim;
        if (!sim.started()) {
            std::fprintf(stderr, "bench_export: cannot start the virtual board (set ES1WR_SIM)\n");
            return 1;
        }
    }

    std::printf(
        "## Exporters\n\n### Reading → MQTT message at a subscriber\n\n"
        "From the time in the state (when the monitor took the reading; ms, cut, so up to 1 ms is added) to "
        "its arrival at a subscriber of a local mosquitto, %d messages after the first 10. Target: p99 ≤ "
        "50 ms.\n\n| line | interval | messages | median (ms) | p99 (ms) | largest (ms) |\n|---|---|---|---|---|---|\n",
        messages);
    latency(kPointToPoint, "0.1", messages);
    latency(kBus, "0.5", messages);

    std::printf("\n### CPU of watch with the exporters\n\n"
                "CPU time of all its threads (`/proc/PID/task/*/schedstat`) over wall time, %d rounds of 5 s after 3 s "
                "of warm-up, `--interval 1`, output to /dev/null: the lowest round (the machine is shared) beside the "
                "median. Target: ≤ 1.5 %% of a core with both exporters on.\n\n"
                "| line | exporters | CPU of one core, lowest (%%) | median (%%) | of it the exporters' threads, "
                "lowest round / median (%%) | scrapes |\n"
                "|---|---|---|---|---|---|\n",
                rounds);
    // The 5 s is also written in the text above, so change both. At the default 7 rounds each call
    // takes at least 3 + 7 × 5 = 38 s.
    cpu(kPointToPoint, false, rounds, 5);
    cpu(kPointToPoint, true, rounds, 5);
    cpu(kBus, false, rounds, 5);
    cpu(kBus, true, rounds, 5);
    return 0;
}
