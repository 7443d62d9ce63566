// SIGINT, SIGTERM and SIGHUP taken as data by a thread of their own: no handler runs, no blocking call is
// interrupted, and a stop that the program does not follow in time ends it all the same. The window and es1wr-cli
// share it; it needs nothing from Qt but its logging.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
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
    // How long a stop signal gives the program before it ends it (kGrace unless set): a program that has more to
    // end in order (the watch's event command, given its time limit) says how long that takes.
    void setGrace(std::chrono::milliseconds grace) { m_graceMs = grace.count(); }
    // Called on the signals' thread just before the program is ended without waiting for it (the grace ran out, or
    // a second signal): what must not outlive it (a child's process group). Async-signal-safe calls only.
    void setLastWords(void (*lastWords)()) { m_lastWords = lastWords; }

private:
    void watch();

    int m_signalFd = -1;
    int m_pipe[2] = {-1, -1}; // the watching thread hands the signals to next() through this
    int m_quitFd = -1;        // tells the watching thread to end
    std::thread m_thread;
    std::atomic<long long> m_graceMs{std::chrono::milliseconds(kGrace).count()};
    std::atomic<void (*)()> m_lastWords{nullptr};
};

} // namespace es1wr
