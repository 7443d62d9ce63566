// SIGINT, SIGTERM and SIGHUP taken as data by a thread of their own: no handler runs, no blocking call is
// interrupted, and a stop that the program does not follow in time ends it all the same. The window and es1wr-cli
// share it; it needs nothing from Qt but its logging.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <thread>

namespace es1wr {

class StopSignals {
public:
    // A stop signal ends the program after this long at the latest, wherever it waits (a full pipe on stdout, a
    // slow device); a second stop signal ends it at once.
    static constexpr std::chrono::seconds kGrace{5};

    // What becomes of a signal the program was started with ignored (nohup, a background job of a shell).
    enum class Ignored { Take, KeepIgnored };
    // Blocks the three signals in the calling thread, before any other thread starts (threads inherit the mask),
    // so they only ever arrive as data. A blocked signal is never discarded, even one ignored: with KeepIgnored
    // those are left out and stay ignored.
    explicit StopSignals(Ignored ignored = Ignored::Take);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The next signal that came, waiting at most timeout for one; 0 when none came.
    int next(std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    // Readable while a signal waits: for an event loop's notifier. -1 when the signals cannot be taken as data.
    int fd() const { return m_pipe[0]; }

private:
    void watch();

    int m_signalFd = -1;
    int m_pipe[2] = {-1, -1}; // the watching thread hands the signals to next() through this
    int m_quitFd = -1;        // tells the watching thread to end
    std::thread m_thread;
};

} // namespace es1wr
