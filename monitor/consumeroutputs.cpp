// A program's outputs at its own rhythm on a line that others use too.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/consumeroutputs.h"

namespace es1wr {

void ConsumerOutputs::take(const CycleResult& result) {
    if (result.thresholds.empty()) {
        for (CycleSink* sink : m_outputs)
            sink->cycle(result);
        return;
    }
    CycleResult readings = result;
    readings.thresholds.clear();
    for (CycleSink* sink : m_outputs)
        sink->cycle(readings);
}

void ConsumerOutputs::cycle(const CycleResult& result) {
    for (const ThresholdResult& t : result.thresholds)
        thresholdResult(result.id, t);
}

void ConsumerOutputs::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    for (CycleSink* sink : m_outputs)
        sink->thresholdResult(board, result);
}

} // namespace es1wr
