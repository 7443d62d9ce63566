// The clock_gettime and nanosleep of a fuzz target: see virtualclock.h.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "virtualclock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> offsetNs{0};
thread_local bool virtualSleep = false;

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The system calls themselves: the C library's functions are the ones replaced below.
int realClockGettime(clockid_t id, timespec* t) {
    return int(syscall(SYS_clock_gettime, id, t));
}

} // namespace

namespace VirtualClock {

void advance(std::chrono::nanoseconds by) {
    if (by.count() > 0)
        offsetNs += by.count();
}

Scope::Scope() {
    virtualSleep = true;
}

Scope::~Scope() {
    virtualSleep = false;
}

} // namespace VirtualClock

extern "C" int clock_gettime(clockid_t id, timespec* t) {
    const int result = realClockGettime(id, t);
    if (result == 0 && id == CLOCK_MONOTONIC) {
        const int64_t ns = nanoseconds(*t) + offsetNs.load();
        t->tv_sec = time_t(ns / 1'000'000'000);
        t->tv_nsec = long(ns % 1'000'000'000);
    }
    return result;
}

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
    if (!virtualSleep)
        return int(syscall(SYS_nanosleep, request, remaining));
    VirtualClock::advance(std::chrono::nanoseconds(nanoseconds(*request)));
    return 0;
}

extern "C" int clock_nanosleep(clockid_t id, int flags, const timespec* request, timespec* remaining) {
    if (!virtualSleep || id != CLOCK_MONOTONIC) {
        // clock_nanosleep reports errors as its result, not in errno.
        const long result = syscall(SYS_clock_nanosleep, id, flags, request, remaining);
        return result == 0 ? 0 : errno;
    }
    if (flags & TIMER_ABSTIME) {
        timespec now{};
        clock_gettime(id, &now);
        VirtualClock::advance(std::chrono::nanoseconds(nanoseconds(*request) - nanoseconds(now)));
    } else {
        VirtualClock::advance(std::chrono::nanoseconds(nanoseconds(*request)));
    }
    return 0;
}
