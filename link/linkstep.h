// One exchange of a board's cycle as the line's scheduler runs it: its kind, the bytes, the reply it waits for, and
// the least time before it may start.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace es1wr {

struct LinkStep {
    using Clock = std::chrono::steady_clock;
    enum class Kind {
        FlushRx, // what an interrupted exchange left: point to point two reads, master-slave the address alone
        Query,   // point to point: the request, then its reply
        Send,    // point to point: a one-way request, nothing awaited
        Request, // master-slave: the request, awaiting the acknowledgement
        Poll,    // master-slave: the address alone, awaiting the reply the request left pending
    };
    Kind kind = Kind::FlushRx;
    std::vector<uint8_t> bytes;
    int replyLength = 0;
    Clock::time_point notBefore{}; // the board's least time before this step (the 10 ms after an acknowledgement)
};

} // namespace es1wr
