// A program's outputs at its own rhythm on a line that others use too: the cycles of its own consumer, and every
// threshold result of the line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"

#include <vector>

namespace es1wr {

// A watch that serves its line polls its boards at its --interval; the programs attached to it poll some of them
// at theirs. The watch's history, CSV and exporters take the cycles of its interval alone (take(), the consumer's
// result), but every threshold result, wherever it was settled: a write from MQTT may settle in a cycle that an
// attached window asked for. Added as a sink of the line for that.
class ConsumerOutputs : public CycleSink {
public:
    explicit ConsumerOutputs(std::vector<CycleSink*> outputs) : m_outputs(std::move(outputs)) {}

    // The consumer's cycle: to the outputs, without the threshold results they had already.
    void take(const CycleResult& result);

    // As the line's sink: the threshold results of each cycle, and those settled outside one.
    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;

private:
    const std::vector<CycleSink*> m_outputs;
};

} // namespace es1wr
