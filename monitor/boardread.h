// A program's read of its boards through the line's scheduler: what es1wr-cli read prints, and what an attached
// program asks the holder of the line for.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cycleresult.h"
#include "monitor/linemonitor.h"

#include <functional>
#include <memory>
#include <vector>

namespace es1wr {

// A sweep that starts the conversions (what its reads find may be the 85 °C of power-up), the conversion time, and
// a sweep that reads. A board not complete then (a sensor plugged in, or a board that came back, since the first
// sweep converts only now) gets one more cycle after another conversion time. The cycles run on the line's thread
// as consumers of the monitor, between the cycles of the others.
class BoardRead {
public:
    // done: once, on the line's thread, with one result per board in the order asked.
    using Done = std::function<void(std::vector<CycleResult> results)>;

    // boards: addresses on a bus, 0 point to point; none: nothing is read and done is never called.
    BoardRead(LineMonitor& monitor, std::vector<int32_t> boards, Done done,
              std::chrono::milliseconds conversion = LineMonitor::kFirstReadingWait);
    // Ends the read where it is: done is not called after the destructor returns.
    ~BoardRead();
    BoardRead(const BoardRead&) = delete;
    BoardRead& operator=(const BoardRead&) = delete;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace es1wr
