// Measures the local socket server serving a held line: 100 attached clients, each sent a line of about 1 KiB
// ten times a second, as the line's poll thread would. Prints the server thread's share of a core in several
// rounds, and the time from send() to a client having the line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "figures.h"
#include "service/localserver.h"
#include "threadcpu.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace es1wr;

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of a latency take their time here: makeLine in main writes it into the line and
// Readers::run subtracts it on receipt. The steady clock counts from an arbitrary start, which is
// enough because sender and readers share one process and only differences are used.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Gives back a connected descriptor or ends the program, so the caller never sees a failure. A
// failed socket() ends there too, since connect() then refuses the descriptor -1.
int connectTo(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// The clients: one thread reads them all and notes, for each line, how long ago it was sent (the send time is
// the line's first field).
class Readers {
public:
    // m_buffers takes its size from the member m_fds, which is declared first and so already holds
    // the moved vector. The thread starts in the body, once the members that run() uses are built.
    explicit Readers(std::vector<int> fds) : m_fds(std::move(fds)), m_buffers(m_fds.size()) {
        m_thread = std::thread([this] { run(); });
    }
    // run() looks at m_stop between polls and a quiet poll ends after 50 ms, so on an idle set of
    // sockets the join waits about that long at most.
    ~Readers() {
        m_stop = true;
        m_thread.join();
    }
    // Hands over what was gathered since the last call and leaves an empty vector. main also calls
    // it at the start of a measurement and drops the result, so that older lines don't count.
    std::vector<double> takeLatencies() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_latencyMs, {});
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "bench-readers");
        std::vector<pollfd> polls;
        for (const int fd : m_fds)
            polls.push_back({fd, POLLIN, 0});
        // Shared by all the descriptors, since one thread reads them in turn; what must outlast a
        // read goes to the descriptor's own entry in m_buffers.
        std::vector<char> chunk(65536);
        while (!m_stop) {
            // The timeout is there for m_stop: without it a thread with no traffic would never see
            // the request to end.
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                // One read for each ready descriptor, so a busy client doesn't hold up the others.
                // What doesn't fit the chunk stays in the socket, and the next poll reports it
                // again.
                const ssize_t n = ::recv(m_fds[i], chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (n <= 0)
                    continue;
                // Taken once for the whole chunk, before parsing and before waiting for the lock,
                // so neither adds to the latency.
                const int64_t now = nowNs();
                std::string& buffer = m_buffers[i];
                buffer.append(chunk.data(), static_cast<size_t>(n));
                size_t start = 0;
                // Takes whole lines and keeps a partial one for the next read. With "A\nB\nC" in
                // the buffer, start moves 0, 2, 4, two latencies are noted, and the erase leaves
                // "C".
                for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
                    // Parsing stops at the space after the number, so the padding doesn't matter.
                    // A line sent 250,000 ns ago is noted as 0.25 ms.
                    const int64_t sent = std::strtoll(buffer.c_str() + start, nullptr, 10);
                    std::lock_guard guard(m_lock);
                    m_latencyMs.push_back(static_cast<double>(now - sent) / 1e6);
                    start = end + 1;
                }
                buffer.erase(0, start);
            }
        }
    }

    std::vector<int> m_fds;
    std::vector<std::string> m_buffers;
    std::atomic_bool m_stop{false};
    // Guards m_latencyMs alone, the one vector both threads touch; after construction m_fds and
    // m_buffers belong to run().
    std::mutex m_lock;
    std::vector<double> m_latencyMs;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("es1wr.service.info=false"));
    // Text that isn't a number reads as 0 and is raised to 1, so there is at least one round to
    // take medians of.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    constexpr int kClients = 100;
    constexpr auto kInterval = std::chrono::milliseconds(100);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.sock"));
    LocalServer server;
    if (server.listen(path, SocketPath::Scope::User) != LocalServer::ListenStatus::Listening) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i)
        fds.push_back(connectTo(QFile::encodeName(path)));
    // connect() can return while the connection still waits in the listen queue. Waiting for the
    // server's own count makes the first broadcast go to all 100 clients.
    while (server.clientCount() < kClients)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Readers readers(fds);

    // The reference: the same lines written straight into 100 socket pairs by the sending thread, the least a
    // server could cost (and what a blocking one would, minus its waits).
    std::vector<int> directOurs;
    std::vector<int> directTheirs;
    for (int i = 0; i < kClients; ++i) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        directOurs.push_back(pair[0]);
        directTheirs.push_back(pair[1]);
    }
    Readers directReaders(directTheirs);

    std::printf(
        "| round | lines sent | server thread (%% of a core) | broadcast() median (us) | broadcast() max (us) | "
        "send to receipt median (ms) | p90 (ms) | reference: writes by the sender (%% of a core) | "
        "reference: median (ms) | reference: p90 (ms) |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> shares;
    std::vector<double> directShares;
    std::vector<double> allLatencies;
    std::vector<double> allDirect;
    // Sends follow this absolute schedule, so the time a send takes doesn't stretch the 100 ms
    // interval.
    auto next = Clock::now();
    // About 1 KiB, as a cycle's readings of a few boards would be; the send time first.
    auto makeLine = [] {
        QByteArray line = QByteArray::number(static_cast<qlonglong>(nowNs()));
        line.append(' ');
        // Padded to 1023 bytes, so that with its newline a line is 1024 bytes. The direct writes
        // below append that newline themselves, while broadcast() is given the line without it.
        return line.leftJustified(1023, 'x');
    };
    for (int round = 0; round < rounds; ++round) {
        readers.takeLatencies();
        const auto before = threadCpu();
        auto started = Clock::now();
        std::vector<double> sendUs;
        // The time is checked before the sleep, so the last send may fall a little past the limit.
        // The real duration is therefore measured afterwards instead of assuming the seconds asked
        // for.
        while (Clock::now() - started < std::chrono::seconds(seconds)) {
            next += kInterval;
            std::this_thread::sleep_until(next);
            const QByteArray line = makeLine();
            const auto t0 = Clock::now();
            server.broadcast(line);
            sendUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
        // Lets the last line reach the readers before their latencies are taken. The CPU is read
        // after this pause too, so the server's work on that line counts, while the wall time
        // above leaves the pause out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const ThreadCpu serving = cpuBetween(before, threadCpu(), "es1wr-socket");
        // CPU time over wall time: 30 ms of work in a 3 s round is 1 %.
        const double share = 100.0 * static_cast<double>(serving.ns) / wallNs;
        shares.push_back(share);
        const std::vector<double> latencies = readers.takeLatencies();
        allLatencies.insert(allLatencies.end(), latencies.begin(), latencies.end());

        directReaders.takeLatencies();
        uint64_t writingNs = 0;
        started = Clock::now();
        // Restarts the schedule, so the pause above doesn't shorten the first interval.
        next = started;
        while (Clock::now() - started < std::chrono::seconds(seconds)) {
            next += kInterval;
            std::this_thread::sleep_until(next);
            QByteArray line = makeLine();
            line.append('\n');
            // Read on both sides of the send loop only, so that building the line and sleeping
            // stay out of the reference.
            const uint64_t cpu0 = ownCpuNs();
            // The line was stamped before this loop, so the last client's latency includes the 99
            // writes ahead of it. MSG_NOSIGNAL turns a closed far end into an error return where
            // SIGPIPE would end the program.
            for (const int fd : directOurs)
                if (::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) != line.size())
                    std::fprintf(stderr, "a short write to a socket pair\n");
            writingNs += ownCpuNs() - cpu0;
        }
        wallNs = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double directShare = 100.0 * static_cast<double>(writingNs) / wallNs;
        directShares.push_back(directShare);
        const std::vector<double> direct = directReaders.takeLatencies();
        allDirect.insert(allDirect.end(), direct.begin(), direct.end());
        next = Clock::now();

        std::printf("| %d | %zu | %.2f | %.1f | %.1f | %.3f | %.3f | %.2f | %.3f | %.3f |\n", round + 1, sendUs.size(),
                    share, median(sendUs), percentile(sendUs, 1.0), median(latencies), percentile(latencies, 0.9),
                    directShare, median(direct), percentile(direct, 0.9));
    }
    // The lowest share stands beside the median because other load on the machine can disturb
    // single rounds. The latencies here are pooled over all the rounds, not medians of the rounds'
    // medians.
    std::printf("\nserver thread: lowest %.2f %%, median %.2f %% of a core (reference writes: lowest %.2f %%, median "
                "%.2f %%); send to receipt over %zu lines: median %.3f ms, p90 %.3f ms (reference: median %.3f ms, "
                "p90 %.3f ms); clients dropped: %d\n",
                *std::min_element(shares.begin(), shares.end()), median(shares),
                *std::min_element(directShares.begin(), directShares.end()), median(directShares), allLatencies.size(),
                median(allLatencies), percentile(allLatencies, 0.9), median(allDirect), percentile(allDirect, 0.9),
                kClients - server.clientCount());
    for (const int fd : directOurs)
        ::close(fd);
    for (const int fd : fds)
        ::close(fd);
    return 0;
}
