// The sinks of a line's results: added and removed from any thread while the line is polled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sinklist.h"

#include <algorithm>

namespace es1wr {

void SinkList::add(CycleSink* sink) {
    std::lock_guard lock(m_mutex);
    if (!sink || std::find(m_list->begin(), m_list->end(), sink) != m_list->end())
        return;
    auto list = std::make_shared<List>(*m_list);
    list->push_back(sink);
    m_list = std::move(list);
}

void SinkList::remove(CycleSink* sink) {
    {
        std::lock_guard lock(m_mutex);
        auto list = std::make_shared<List>(*m_list);
        std::erase(*list, sink);
        m_list = std::move(list);
    }
    // A call that began with the old list ends before the caller may destroy the sink.
    std::lock_guard calling(m_calling);
}

std::shared_ptr<const SinkList::List> SinkList::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_list;
}

void SinkList::cycle(const CycleResult& result) {
    std::lock_guard calling(m_calling);
    const auto list = snapshot();
    for (CycleSink* sink : *list) {
        // Removed by an earlier sink of this very call: not called.
        const auto now = snapshot();
        if (std::find(now->begin(), now->end(), sink) != now->end())
            sink->cycle(result);
    }
}

void SinkList::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    std::lock_guard calling(m_calling);
    const auto list = snapshot();
    for (CycleSink* sink : *list) {
        const auto now = snapshot();
        if (std::find(now->begin(), now->end(), sink) != now->end())
            sink->thresholdResult(board, result);
    }
}

} // namespace es1wr
