// SIGINT, SIGTERM and SIGHUP taken as data through a signalfd: no handler runs, no blocking call is interrupted.
// The window and es1wr-cli share it; it needs nothing from Qt.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace es1wr {

class StopSignals {
public:
    // What becomes of a signal the program was started with ignored (nohup, a background job of a shell).
    enum class Ignored { Take, KeepIgnored };
    // Blocks the three signals in the calling thread, before any other thread starts (threads inherit the mask),
    // so they only ever arrive through next(). A blocked signal is never discarded, even one ignored: with
    // KeepIgnored those are left out and stay ignored.
    explicit StopSignals(Ignored ignored = Ignored::Take);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The next signal that came, waiting at most timeout for one; 0 when none came.
    int next(std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    // Readable while a signal waits: for an event loop's notifier. -1 when the signalfd could not be made.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace es1wr
