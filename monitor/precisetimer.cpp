// A single-shot timer on the thread's event loop that fires at a point of the steady clock, to the microsecond.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/precisetimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace es1wr {

PreciseTimer::PreciseTimer(QObject* parent) : QObject(parent) {
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PreciseTimer::fired);
}

PreciseTimer::~PreciseTimer() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void PreciseTimer::startAt(std::chrono::steady_clock::time_point at) {
    if (m_fd < 0) {
        emit timeout(); // no timerfd: the caller waits no longer than it would have
        return;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0)
        expiry.it_value.tv_nsec = 1; // zero would disarm it
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &expiry, nullptr);
}

void PreciseTimer::stop() {
    if (m_fd < 0)
        return;
    const itimerspec off{};
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &off, nullptr);
    uint64_t expirations = 0;
    (void)!::read(m_fd, &expirations, sizeof expirations);
}

void PreciseTimer::fired() {
    uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return; // stopped meanwhile
    emit timeout();
}

} // namespace es1wr
