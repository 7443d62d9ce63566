// SIGINT, SIGTERM and SIGHUP taken as data through a signalfd: no handler runs, no blocking call is interrupted.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/stopsignals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace es1wr {

namespace {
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int StopSignals::next(std::chrono::milliseconds timeout) {
    if (m_fd < 0)
        return 0;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return 0;
    signalfd_siginfo info{};
    if (::read(m_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 0;
    return static_cast<int>(info.ssi_signo);
}

} // namespace es1wr
