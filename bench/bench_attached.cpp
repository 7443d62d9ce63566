// The holder of a line with attached programs: es1wr-cli watch on a virtual bus serves its line, and rounds alternate
// between no client and 100 attached watches of its boards (one thread of this program takes them all). Prints the
// holder's share of a core in each kind of round (all its threads, lowest and median), and how long after a
// board's last reading its cycle reached a client (median, p90): an upper bound of the time from the cycle's end.
// Usage: bench_attached [ROUNDS [SECONDS [CLIENTS]]] (default 6 4 100); ES1WR_SIM and ES1WR_CLI name the programs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "service/lineclient.h"
#include "service/socketpath.h"
#include "threadcpu.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace es1wr;

namespace {

// The clients: one thread takes what each is sent and notes, for every cycle, how long after the board's last
// reading it came.
class Clients {
public:
    Clients(const QStringList& sockets, int count) {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<LineClient>();
            QString why;
            if (!c->attach(sockets, QStringLiteral("bench_attached"), &why)) {
                std::fprintf(stderr, "cannot attach: %s\n", qPrintable(why));
                std::exit(1);
            }
            c->send(WatchRequest{{130, 131}, std::nullopt, true, {}});
            m_clients.push_back(std::move(c));
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Clients() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<double> latencies() {
        std::lock_guard lock(m_mutex);
        return m_latencies;
    }

private:
    void run() {
        std::vector<pollfd> fds;
        for (const auto& c : m_clients)
            fds.push_back({c->fd(), POLLIN, 0});
        while (!m_stop) {
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                while (const std::optional<LineReply> r = m_clients[i]->next(std::chrono::milliseconds{0})) {
                    const auto* c = std::get_if<CycleReply>(&r->body);
                    if (!c || !c->cycle.readings[1] || i != 0)
                        continue;
                    const double ms =
                        static_cast<double>(c->cycle.readings[1]->time.msecsTo(QDateTime::currentDateTimeUtc()));
                    std::lock_guard lock(m_mutex);
                    m_latencies.push_back(ms);
                }
            }
        }
    }

    std::vector<std::unique_ptr<LineClient>> m_clients;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<double> m_latencies;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 4;
    const int count = argc > 3 ? std::atoi(argv[3]) : 100;
    QTemporaryDir dir;
    const QString run = dir.filePath("run");
    ::mkdir(QFile::encodeName(run).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    const QString bus = dir.filePath("bus");
    QProcess sim;
    sim.start(qEnvironmentVariable("ES1WR_SIM", "build/bin/es1wr-sim"), {"--link", bus, "--boards", "130,131"});
    QProcess holder;
    holder.setStandardOutputFile(QProcess::nullDevice());
    for (int i = 0; i < 100 && !QFile::exists(bus); ++i)
        QThread::msleep(50);
    holder.start(qEnvironmentVariable("ES1WR_CLI", "build/bin/es1wr-cli"),
                 {"watch", "--device", bus, "--mode", "ms1", "--address", "130-131", "--interval", "0.5"});
    const SocketPath paths(run + "/es1wr", QString());
    QStringList sockets;
    for (int i = 0; i < 200 && sockets.isEmpty(); ++i) {
        QThread::msleep(50);
        sockets = paths.servedAt(bus);
    }
    if (sockets.isEmpty()) {
        std::fprintf(stderr, "the watch does not serve its line: %s\n", holder.readAllStandardError().constData());
        return 1;
    }
    QThread::sleep(2); // its first sweeps
    std::vector<double> alone, attached, latencies;
    for (int round = 0; round < 2 * rounds; ++round) {
        std::unique_ptr<Clients> clients;
        if (round % 2 == 1)
            clients = std::make_unique<Clients>(sockets, count);
        const uint64_t before = processCpuNs(holder.processId());
        const auto start = std::chrono::steady_clock::now();
        QThread::sleep(static_cast<unsigned long>(seconds));
        const double wall = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        const double share = 100.0 * static_cast<double>(processCpuNs(holder.processId()) - before) / wall;
        (clients ? attached : alone).push_back(share);
        if (clients) {
            const std::vector<double> l = clients->latencies();
            latencies.insert(latencies.end(), l.begin(), l.end());
        }
    }
    holder.terminate();
    holder.waitForFinished(10000);
    sim.terminate();
    sim.waitForFinished(5000);
    std::printf("| | holder's CPU, lowest round (%% of a core) | median of rounds |\n|---|---:|---:|\n");
    std::printf("| no client | %.2f | %.2f |\n", percentile(alone, 0), median(alone));
    std::printf("| %d attached watches | %.2f | %.2f |\n\n", count, percentile(attached, 0), median(attached));
    std::printf("A cycle at a client after the board's last reading: median %.1f ms, p90 %.1f ms (%zu cycles)\n",
                median(latencies), percentile(latencies, 0.9), latencies.size());
    return 0;
}
