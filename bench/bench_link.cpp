// Measures a query's round trip through the real link library over a pseudo-terminal, against a peer that
// paces its bytes at the baud rate: the time beyond the bytes' wire time, through the program's transport
// and through the library alone, and the CPU the waiting costs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "blockingcommands.h"
#include "figures.h"
#include "link/linktransport.h"
#include "link/lnkio/lnkio.h"
#include "link/lnkioport.h"
#include "threadcpu.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace es1wr;

namespace {

using Clock = std::chrono::steady_clock;

struct Mode {
    const char* name;
    int mode;
    int baudCode;
};

// The peer: answers ReadScratchpad (10 request bytes, 18 reply bytes) as a board would, at the line's pace.
[[noreturn]] void servePeer(int master, const Mode& m) {
    const auto character = std::chrono::microseconds(1'000'000LL * (m.mode ? 11 : 10) /
                                                     baudRate(static_cast<LinkSettings::Baud>(m.baudCode)));
    std::vector<uint8_t> got;
    std::vector<uint8_t> pending;
    auto send = [&](const std::vector<uint8_t>& bytes, Clock::time_point start) {
        auto t = start;
        for (uint8_t b : bytes) {
            t += character;
            std::this_thread::sleep_until(t);
            if (::write(master, &b, 1) != 1)
                _exit(0);
        }
    };
    // Point to point a request is 10 bytes. Master-slave, an address byte sends what is pending, and a
    // length byte with its request gets the acknowledgement once the frame would have crossed the wire.
    size_t need = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0 || (p.revents & (POLLHUP | POLLERR)))
            _exit(0);
        uint8_t buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            _exit(0);
        const auto arrived = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = buf[i];
            if (m.mode == 0) {
                got.push_back(b);
                if (got.size() == 10) {
                    got.clear();
                    send(std::vector<uint8_t>(18, 0x05), arrived + 10 * character);
                }
                continue;
            }
            if (b >= 0x80) {
                got.clear();
                need = 0;
                send(pending, arrived + character);
                pending.clear();
                continue;
            }
            got.push_back(b);
            if (got.size() == 1)
                need = 1 + size_t(b);
            if (need > 0 && got.size() == need) {
                got.clear();
                need = 0;
                pending.assign(18, 0x05);
                send({LinkTransport::kAck}, arrived + 12 * character);
            }
        }
    }
}

// The same query with the library alone: no transport, no logging, just the two exchanges and the pause.
bool libraryQuery() {
    static const uint8_t request[] = {'!', 'W', 0, 1, 0x0E, 0x0B, '!', 'R', 0, 9};
    uint8_t buf[LinkTransport::kCommBufSize] = {1, sizeof request};
    std::memcpy(buf + 2, request, sizeof request);
    ::LinkExchange(128, buf);
    if (buf[0] != 1 || buf[1] != LinkTransport::kAck)
        return false;
    std::this_thread::sleep_for(LinkTransport::kAckWait);
    buf[0] = 18;
    buf[1] = 0;
    return ::LinkExchange(128, buf) == 18;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : 200;
    const Mode modes[] = {{"point to point", 0, 6},   {"point to point", 0, 5},   {"master-slave (1)", 1, 6},
                          {"master-slave (1)", 1, 5}, {"master-slave (2)", 2, 6}, {"master-slave (2)", 2, 5}};
    std::printf("| mode | baud | queries | wire time (ms) | round trip median (ms) | overhead median (ms) | overhead "
                "p90 (ms) | library alone: overhead median (ms) | CPU while waiting (%% of a core) |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (const Mode& m : modes) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        LnkioPort port;
        port.setDevice(1, QString::fromLocal8Bit(ptsname(master)));
        const pid_t peer = fork();
        if (peer == 0)
            servePeer(master, m);

        LinkSettings settings;
        settings.mode = static_cast<LinkSettings::Mode>(m.mode);
        settings.baud = static_cast<LinkSettings::Baud>(m.baudCode);
        if (::LinkOpen(1, m.baudCode, m.mode) != 0)
            std::fprintf(stderr, "bench_link: cannot open %s\n", ptsname(master));
        LinkTransport transport(port);
        transport.setSettings(settings);
        BlockingCommands commands(transport);

        const double c = std::chrono::duration<double, std::milli>(characterTime(settings)).count();
        // Point to point: 10 request and 18 reply bytes. Master-slave: address, length and 10 request bytes,
        // the acknowledgement, the address alone, then 18 reply bytes; plus the transport's pause.
        const double wire = m.mode == 0 ? 28 * c : (12 + 1 + 1 + 18) * c + ms(LinkTransport::kAckWait);
        std::vector<double> rtt;
        std::vector<double> alone;
        int failed = 0;
        double busyMs = 0;
        double waitedMs = 0;
        // Master-slave, the same query through the library alone follows each one, so both meet the same
        // moments of a noisy machine.
        for (int i = 0; i < queries; ++i) {
            const uint64_t cpu = ownCpuNs();
            const auto t = Clock::now();
            if (!commands.readScratchpad(0).complete)
                ++failed;
            rtt.push_back(ms(Clock::now() - t));
            busyMs += double(ownCpuNs() - cpu) / 1e6;
            waitedMs += rtt.back();
            if (m.mode == 0)
                continue;
            const auto u = Clock::now();
            if (!libraryQuery())
                ++failed;
            alone.push_back(ms(Clock::now() - u));
        }
        const double roundTrip = median(rtt);
        char aloneText[32] = "-";
        if (!alone.empty())
            std::snprintf(aloneText, sizeof aloneText, "%.2f", median(alone) - wire);
        std::printf("| %s | %d | %d%s | %.2f | %.2f | %.2f | %.2f | %s | %.2f |\n", m.name,
                    baudRate(static_cast<LinkSettings::Baud>(m.baudCode)), queries, failed ? " (some failed)" : "",
                    wire, roundTrip, roundTrip - wire, percentile(rtt, 0.9) - wire, aloneText,
                    busyMs / waitedMs * 100.0);
        std::fflush(stdout);
        kill(peer, SIGTERM);
        waitpid(peer, nullptr, 0);
        ::close(master);
    }
    return 0;
}
