// Measures a query's round trip through the real link library over a pseudo-terminal, against a peer that
// paces its bytes at the baud rate: the time beyond the bytes' wire time, and the CPU the waiting costs.
#include "boardcommands.h"
#include "linktransport.h"
#include "lnkio.h"
#include "lnkioport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Mode {
    const char* name;
    int mode;
    int baudCode;
    int baud;
};

// The peer: answers ReadScratchpad (10 request bytes, 18 reply bytes) as a board would, at the line's pace.
[[noreturn]] void servePeer(int master, const Mode& m) {
    const auto character = std::chrono::microseconds(1'000'000LL * (m.mode ? 11 : 10) / m.baud);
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
    // Byte stream parser: point to point a request is 10 bytes; master-slave, an address byte sends what is
    // pending at once, and a length byte with its request gets the acknowledgement.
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
                    // The request's last byte is in after its wire time; the reply follows byte by byte.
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
                need = 1 + b;
            if (need > 0 && got.size() == need) {
                got.clear();
                need = 0;
                pending.assign(18, 0x05);
                send({6}, arrived + 12 * character);
            }
        }
    }
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int queries = argc > 1 ? std::atoi(argv[1]) : 200;
    const Mode modes[] = {{"point to point", 0, 6, 38400},
                          {"point to point", 0, 5, 19200},
                          {"master-slave", 1, 6, 38400},
                          {"master-slave", 1, 5, 19200}};
    std::printf("| mode | baud | queries | wire time (ms) | round trip median (ms) | overhead median (ms) | overhead "
                "p90 (ms) | CPU while waiting (%% of a core) |\n|---|---|---|---|---|---|---|---|\n");
    for (const Mode& m : modes) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        setenv("LNKIO_COM1", ptsname(master), 1);
        const pid_t peer = fork();
        if (peer == 0)
            servePeer(master, m);

        int qargc = 1;
        QCoreApplication app(qargc, argv);
        LnkioPort port;
        LinkSettings settings;
        settings.ActMode = m.mode;
        settings.ActBaud = m.baudCode;
        if (::LinkOpen(1, m.baudCode, m.mode) != 0)
            std::fprintf(stderr, "cannot open %s\n", ptsname(master));
        LinkTransport transport(port, settings);
        BoardCommands commands(transport);

        const double c = (m.mode ? 11.0 : 10.0) / m.baud * 1000.0;
        // Point to point: 10 request and 18 reply bytes. Master-slave: address, length and 10 request bytes,
        // the acknowledgement, the address alone, then 18 reply bytes; plus the transport's 10 ms pause.
        const double wire = m.mode == 0 ? 28 * c : (12 + 1 + 1 + 18) * c + LinkTransport::kAckWaitMs;
        std::vector<double> rtt;
        int failed = 0;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < queries; ++i) {
            QElapsedTimer t;
            t.start();
            if (!commands.ReadScratchpad(0))
                ++failed;
            rtt.push_back(t.nsecsElapsed() / 1e6);
        }
        const double cpu = (cpuSeconds() - cpuBefore) / (total.nsecsElapsed() / 1e9) * 100.0;
        std::sort(rtt.begin(), rtt.end());
        const double median = rtt[rtt.size() / 2];
        const double p90 = rtt[rtt.size() * 9 / 10];
        std::printf("| %s | %d | %d%s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", m.name, m.baud, queries,
                    failed ? " (some failed)" : "", wire, median, median - wire, p90 - wire, cpu);
        std::fflush(stdout);
        kill(peer, SIGTERM);
        waitpid(peer, nullptr, 0);
        ::close(master);
    }
    return 0;
}
