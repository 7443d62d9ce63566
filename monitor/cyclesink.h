// What a consumer of the line's results implements: the window, the history, the exporters, the CSV writer.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardid.h"
#include "monitor/cycleresult.h"
#include "monitor/sensorevent.h"
#include "monitor/thresholdresult.h"

#include <vector>

namespace es1wr {

// Called on the thread that runs the cycles (the line monitor's own while it polls): a sink that does slow work
// (a network, a disk) hands it to a thread of its own; one that shows things queues them to its thread.
class CycleSink {
public:
    virtual ~CycleSink() = default;
    // Once per cycle of a board, when the cycle ends: everything it found.
    virtual void cycle(const CycleResult& result) = 0;
    // A threshold request settled outside a board's cycle (dropped when it came). Those settled in a cycle come
    // in its result.
    virtual void thresholdResult(const BoardId& board, const ThresholdResult& result) { (void)board, (void)result; }
    // What the line's one event detector made of a cycle, in order, right after that cycle was handed on; never
    // empty. Only sinks of the line's companions get them.
    virtual void sensorEvents(const std::vector<SensorEvent>& events) { (void)events; }
};

} // namespace es1wr
