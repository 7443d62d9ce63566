// From the end of a board's cycle on the holder's line to an attached client that has its reading: the line monitor
// polls a virtual bus of two boards in this process and serves it (LineService, as watch and the window do); a sink
// added before the server stamps each cycle as the line hands it on, and attached clients on threads of their own
// take each cycle from the socket. Prints the median and p90 of the delay with 1 and with 100 clients watching.
// Usage: bench_servedlatency [SECONDS] (default 8); ES1WR_SIM names the virtual board.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"
#include "service/lineclient.h"
#include "service/lineservice.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace es1wr;
using Clock = std::chrono::steady_clock;

namespace {

// When each cycle (by its first reading's sequence) was handed on by the line.
struct Stamps : CycleSink {
    std::mutex mutex;
    std::map<quint64, Clock::time_point> at;
    void cycle(const CycleResult& result) override {
        if (!result.readings[0])
            return;
        std::lock_guard lock(mutex);
        at[result.readings[0]->sequence] = Clock::now();
    }
    std::optional<Clock::time_point> of(quint64 sequence) {
        std::lock_guard lock(mutex);
        const auto it = at.find(sequence);
        return it == at.end() ? std::nullopt : std::optional(it->second);
    }
};

std::vector<double> measure(const QString& socket, Stamps& stamps, int clients, std::chrono::seconds time) {
    std::mutex mutex;
    std::vector<double> delays;
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, first = i == 0] {
            LineClient client;
            QString why;
            if (!client.attach({socket}, QStringLiteral("bench"), &why)) {
                std::fprintf(stderr, "cannot attach: %s\n", qPrintable(why));
                return;
            }
            client.send(WatchRequest{{130, 131}, 1000, true, {}});
            while (!stop) {
                const std::optional<LineReply> reply = client.next(std::chrono::milliseconds(100));
                const auto now = Clock::now();
                if (!reply || !first)
                    continue;
                const auto* c = std::get_if<CycleReply>(&reply->body);
                if (!c || !c->cycle.readings[0])
                    continue;
                if (const auto handed = stamps.of(c->cycle.readings[0]->sequence)) {
                    std::lock_guard lock(mutex);
                    delays.push_back(std::chrono::duration<double, std::milli>(now - *handed).count());
                }
            }
        });
    std::this_thread::sleep_for(time);
    stop = true;
    for (auto& t : threads)
        t.join();
    return delays;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::chrono::seconds time(argc > 1 ? std::atoi(argv[1]) : 8);
    SimProcess sim({"--boards", "130,131"});
    if (!sim.started())
        return 1;
    QTemporaryDir dir;
    LnkioPort port;
    LineMonitor monitor(port);
    monitor.setPortDevice(1, sim.link());
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = 130;
    monitor.setSettings(s);
    monitor.setAddresses({130, 131});
    Stamps stamps;
    monitor.addSink(&stamps);
    LineService::Options options;
    options.program = QStringLiteral("bench");
    options.paths = SocketPath(dir.filePath("run"), {});
    LineService service(monitor, options);
    monitor.addSink(&service);
    monitor.openLink();
    QString why;
    if (!service.start(monitor.portStatus(1).device, &why)) {
        std::fprintf(stderr, "cannot serve: %s\n", qPrintable(why));
        return 1;
    }
    monitor.start();
    std::printf("| clients | cycles | median (ms) | p90 (ms) |\n|---:|---:|---:|---:|\n");
    for (const int clients : {1, 100}) {
        const std::vector<double> d = measure(service.path(), stamps, clients, time);
        std::printf("| %d | %zu | %.2f | %.2f |\n", clients, d.size(), median(d), percentile(d, 0.9));
    }
    monitor.stop();
    monitor.removeSink(&service);
    monitor.removeSink(&stamps);
    service.stop();
    return 0;
}
