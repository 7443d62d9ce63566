// The line's companions, built once for a front end and handing each cycle and its events on.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "companions/linecompanions.h"

#include "monitor/linemonitor.h"

#include <algorithm>

namespace es1wr {

LineCompanions::LineCompanions(const Options& options)
    : m_options(options),
      m_names(std::make_shared<NamesSource>(options.names.isEmpty() ? NamesSource::defaultPaths() : options.names,
                                            options.namesCheck)) {}

LineCompanions::~LineCompanions() {
    stopHistory();
}

HistoryStore::Status LineCompanions::startHistory() {
    if (m_options.history.isEmpty())
        return {};
    return m_recorder.start(m_options.history, m_options.historyKeepDays);
}

void LineCompanions::stopHistory() {
    m_recorder.stop();
}

void LineCompanions::attach(LineMonitor& monitor) {
    monitor.setNames(m_names);
    m_ownBoards.monitor = &monitor;
    monitor.addSink(&m_ownBoards);
}

void LineCompanions::addSink(CycleSink* sink) {
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void LineCompanions::removeSink(CycleSink* sink) {
    std::erase(m_sinks, sink);
}

void LineCompanions::cycle(const CycleResult& result) {
    // The states first: a sink that reads them sees them as this cycle left them.
    m_states.cycle(result);
    const std::vector<SensorEvent> events = m_events.cycle(result);
    m_recorder.cycle(result);
    if (!events.empty())
        m_recorder.sensorEvents(events);
    for (CycleSink* sink : m_sinks) {
        sink->cycle(result);
        if (!events.empty())
            sink->sensorEvents(events);
    }
}

void LineCompanions::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    m_recorder.thresholdResult(board, result);
    for (CycleSink* sink : m_sinks)
        sink->thresholdResult(board, result);
}

} // namespace es1wr
