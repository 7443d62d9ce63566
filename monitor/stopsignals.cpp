// SIGINT, SIGTERM and SIGHUP taken as data by a thread of their own: no handler runs, no blocking call is
// interrupted, and a stop that the program does not follow in time ends it all the same.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/stopsignals.h"

#include "monitor/monitorlog.h"

#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;

// With KeepIgnored, a signal whose current disposition is SIG_IGN is left out. Under nohup that
// leaves SIGINT and SIGTERM in the set, without SIGHUP.
sigset_t stopSet(StopSignals::Ignored ignored) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (ignored == StopSignals::Ignored::KeepIgnored && sigaction(signal, nullptr, &now) == 0 &&
            now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signal);
    }
    return set;
}
} // namespace

StopSignals::StopSignals(Ignored ignored) {
    const sigset_t set = stopSet(ignored);
    // Blocking comes before signalfd(): an unblocked signal would take its default action instead
    // of waiting to be read.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    m_quitFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // No thread starts on this path, and m_pipe stays at or returns to -1, which fd() reports and
    // next() checks.
    if (m_signalFd < 0 || m_quitFd < 0 || pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int& fd : m_pipe)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        return;
    }
    m_thread = std::thread([this] { watch(); });
}

// The thread is woken through m_quitFd and joined before any descriptor is closed, since watch()
// polls and writes to them until it returns.
StopSignals::~StopSignals() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_quitFd, &one, sizeof one);
        m_thread.join();
    }
    for (int fd : {m_signalFd, m_quitFd, m_pipe[0], m_pipe[1]})
        if (fd >= 0)
            ::close(fd);
}

// Reads signals from m_signalFd and passes each on to next() through the pipe. The first SIGINT or
// SIGTERM also starts the grace period; its end, or another of the two, exits the process from
// this thread.
void StopSignals::watch() {
    prctl(PR_SET_NAME, "es1wr-signals", 0, 0, 0);
    std::optional<Clock::time_point> endBy;
    int stop = 0;
    for (;;) {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_quitFd, POLLIN, 0}};
        int timeout = -1;
        // Rounded up to whole milliseconds: with 0.4 ms left, poll() waits 1 ms instead of
        // spinning on a timeout of 0.
        if (endBy)
            timeout = static_cast<int>(
                std::max<Clock::rep>(0, std::chrono::ceil<std::chrono::milliseconds>(*endBy - Clock::now()).count()));
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        // Checked before the deadline, so a destructor that is already waiting wins over a grace
        // period that ends at the same moment.
        if (fds[1].revents)
            return;
        if (ready == 0 && endBy && Clock::now() >= *endBy) {
            qCWarning(lcMonitor).noquote() << QStringLiteral("still not ended %1 s after SIG%2: ending now")
                                                  .arg(static_cast<double>(m_graceMs.load()) / 1000.0)
                                                  .arg(QString::fromLocal8Bit(sigabbrev_np(stop)));
            if (auto* last = m_lastWords.load())
                last();
            ::_exit(128 + stop);
        }
        signalfd_siginfo info{};
        if (!(fds[0].revents & POLLIN) || ::read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        const int signal = static_cast<int>(info.ssi_signo);
        // SIGHUP is handed on without starting the grace period or counting as a first or second
        // stop.
        if (signal != SIGHUP) {
            if (stop != 0) {
                // The second one: whoever sent it does not want to wait for the cycle in progress.
                qCWarning(lcMonitor).noquote()
                    << QStringLiteral("SIG%1 again: ending now").arg(QString::fromLocal8Bit(sigabbrev_np(signal)));
                if (auto* last = m_lastWords.load())
                    last();
                ::_exit(128 + signal);
            }
            stop = signal;
            // The grace is read here, so a later setGrace() does not move a deadline already
            // running.
            endBy = Clock::now() + std::chrono::milliseconds(m_graceMs.load());
        }
        // The pipe is non-blocking, so a reader that has stalled cannot hold this thread beyond
        // the deadline.
        [[maybe_unused]] const ssize_t n = ::write(m_pipe[1], &signal, sizeof signal);
    }
}

// Takes one signal per call, so a caller drains the pipe by repeating until 0. A negative timeout
// makes poll() wait without limit, and an interrupted wait also gives 0.
int StopSignals::next(std::chrono::milliseconds timeout) {
    if (m_pipe[0] < 0)
        return 0;
    pollfd p{m_pipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return 0;
    int signal = 0;
    if (::read(m_pipe[0], &signal, sizeof signal) != static_cast<ssize_t>(sizeof signal))
        return 0;
    return signal;
}

} // namespace es1wr
