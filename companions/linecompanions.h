// The line's companions, built once for a front end: the names, what is known of each board, the one event
// detector and the history recorder, attached to the line monitor as one sink that hands on to the front end's.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyrecorder.h"
#include "monitor/boardstates.h"
#include "monitor/cyclesink.h"
#include "monitor/eventdetector.h"
#include "monitor/linemonitor.h"
#include "monitor/namessource.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace es1wr {

// On the thread that runs the cycles, for each cycle: the board states take it first, the event detector makes
// its events, the history records both; then each sink gets the cycle and, right after it, its events. Every
// front end (the window, watch) sees the same events of the same boards: a board is known by its whole BoardId,
// so a line opened on another device starts with new boards rather than telling of alarms that end or start.
class LineCompanions : public CycleSink {
public:
    struct Options {
        QStringList names; // the names files, a later one's over an earlier one's; empty: the system's, the user's
        std::chrono::milliseconds namesCheck = NamesSource::kCheckInterval;
        QString history; // the store startHistory() records into; empty: no history
        int historyKeepDays = HistoryRecorder::kDefaultRetentionDays; // 0: for ever
    };

    // Reads the names files at once; records nothing until startHistory().
    explicit LineCompanions(const Options& options);
    ~LineCompanions() override;
    LineCompanions(const LineCompanions&) = delete;
    LineCompanions& operator=(const LineCompanions&) = delete;

    // Opens (or creates) the history the options name and records into it; a store that cannot be used is left as
    // it is, and why is returned. Ok, and nothing recorded, when the options name none.
    HistoryStore::Status startHistory();
    // Writes what is pending and closes the store.
    void stopHistory();
    bool historyWanted() const { return !m_options.history.isEmpty(); }
    const QString& historyPath() const { return m_options.history; }

    // Gives the monitor the names and adds the companions as its sink (while it does not poll), for the cycles of
    // the monitor's own list: the boards that programs attached to its line poll for themselves are theirs.
    void attach(LineMonitor& monitor);

    // Where the cycles, threshold results and events go once the companions had them, in the order added. Added
    // and removed while the monitor does not poll; a sink must outlive its place here.
    void addSink(CycleSink* sink);
    void removeSink(CycleSink* sink);

    // The names every result carries, read again off the poll thread when a file changes.
    const std::shared_ptr<NamesSource>& names() const { return m_names; }
    // What is known of each board, for the exporters (read on the thread that runs the cycles).
    const BoardStates& states() const { return m_states; }
    HistoryRecorder& recorder() { return m_recorder; }
    const HistoryRecorder& recorder() const { return m_recorder; }

    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;

private:
    struct OwnBoards : CycleSink {
        explicit OwnBoards(LineCompanions& companions) : to(companions) {}
        void cycle(const CycleResult& result) override {
            if (monitor && monitor->ownBoard(result.id.address))
                to.cycle(result);
        }
        void thresholdResult(const BoardId& board, const ThresholdResult& result) override {
            to.thresholdResult(board, result);
        }
        LineCompanions& to;
        const LineMonitor* monitor = nullptr;
    };

    const Options m_options;
    const std::shared_ptr<NamesSource> m_names;
    BoardStates m_states;
    EventDetector m_events;
    HistoryRecorder m_recorder;
    std::vector<CycleSink*> m_sinks;
    OwnBoards m_ownBoards{*this};
};

} // namespace es1wr
