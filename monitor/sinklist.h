// The sinks of a line's results: added and removed from any thread while the line is polled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"

#include <memory>
#include <mutex>
#include <vector>

namespace es1wr {

// The list is copied on change, so a call in progress runs over the list it began with; remove() waits for such a
// call, so a sink removed is never called after remove() returns (a sink may remove itself from its own call).
class SinkList {
public:
    void add(CycleSink* sink);
    void remove(CycleSink* sink);
    void cycle(const CycleResult& result);
    void thresholdResult(const BoardId& board, const ThresholdResult& result);

private:
    using List = std::vector<CycleSink*>;
    std::shared_ptr<const List> snapshot() const;

    mutable std::mutex m_mutex; // guards m_list
    std::shared_ptr<const List> m_list = std::make_shared<const List>();
    std::recursive_mutex m_calling; // held while the sinks are called
};

} // namespace es1wr
