// SIGINT, SIGTERM and SIGHUP taken as data through a signalfd: no handler runs, no blocking call is interrupted.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace es1wr {

class StopSignals {
public:
    // Blocks the three signals in the calling thread, before any other thread starts (threads inherit the mask),
    // so they only ever arrive through next().
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The next signal that came, waiting at most timeout for one; 0 when none came.
    int next(std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

private:
    int m_fd = -1;
};

} // namespace es1wr
