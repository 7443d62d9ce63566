// The clock_gettime and nanosleep of a fuzz target: see virtualclock.h.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "virtualclock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> offsetNs{0};
thread_local bool virtualSleep = false;
// On the fuzzing thread during an input: the real clock when the input began. The monotonic clock stands still
// there except for the offset, so an input's times do not depend on how busy the machine is, and reading the clock
// costs no system call.
thread_local int64_t frozenNs = 0;

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

using ClockGettime = int (*)(clockid_t, timespec*);

// The C library's clock_gettime, which the one below replaces: it reads the clock through the vDSO, without a
// system call. The system call itself only while the dynamic linker has not answered yet.
int realClockGettime(clockid_t id, timespec* t) {
    static const ClockGettime next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (next)
        return next(id, t);
    return int(syscall(SYS_clock_gettime, id, t));
}

int64_t realMonotonic() {
    timespec t{};
    realClockGettime(CLOCK_MONOTONIC, &t);
    return nanoseconds(t);
}

} // namespace

namespace VirtualClock {

void advance(std::chrono::nanoseconds by) {
    if (by.count() > 0)
        offsetNs += by.count();
}

Scope::Scope() {
    frozenNs = realMonotonic();
    virtualSleep = true;
}

Scope::~Scope() {
    virtualSleep = false;
}

} // namespace VirtualClock

extern "C" int clock_gettime(clockid_t id, timespec* t) {
    if (id == CLOCK_MONOTONIC) {
        // Outside an input the real clock, and inside one the real clock at its start: plus the offset either way,
        // which only grows, so the clock never runs backwards on a thread.
        int64_t ns = 0;
        if (virtualSleep) {
            ns = frozenNs;
        } else {
            const int result = realClockGettime(id, t);
            if (result != 0)
                return result;
            ns = nanoseconds(*t);
        }
        ns += offsetNs.load();
        t->tv_sec = time_t(ns / 1'000'000'000);
        t->tv_nsec = long(ns % 1'000'000'000);
        return 0;
    }
    return realClockGettime(id, t);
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
