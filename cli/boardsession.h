// The boards one command talks to, each through a monitor of its own on the one link; cycles run on this thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "monitor/cycleresult.h"
#include "link/lnkioport.h"
#include "monitor/boardmonitor.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace es1wr {

// A monitor per address keeps each board's conversions apart: a reading counts as converted only when that
// board's sensor has had a conversion's time since the program first started one on it.
class BoardSession : public QObject {
    Q_OBJECT
public:
    explicit BoardSession(const CliOptions& options);
    ~BoardSession() override;

    // Opens the link with the first board's monitor: the link's status, up or why not.
    LinkStatus open();
    std::size_t size() const { return m_boards.size(); }
    // One whole cycle of board i.
    CycleResult cycle(std::size_t i);
    // A threshold write for board i's next cycle.
    void requestThresholds(std::size_t i, const ThresholdRequest& request);
    // Scan: whether a board answers at the address, and a cycle of the board there (through the first monitor).
    bool probe(int32_t address);
    CycleResult cycleAt(int32_t address);
    // Says on stderr, once per change, when the board stops or starts answering.
    void reportAnswering(const CycleResult& result);

    // The link settings of board i (its address on a bus).
    LinkSettings settings(std::size_t i) const { return m_boards.at(i)->monitor->settings(); }

    // "board 130" on a bus, "the board" point to point.
    static QString boardName(const LinkSettings& link);

signals:
    // As the cycles find them, on this thread, for the exporters: every board status, the readings of a board that
    // answers, and what became of a threshold write.
    void boardStatus(const es1wr::BoardStatus& status);
    void sensorReading(const es1wr::SensorReading& reading);
    void thresholdResult(const es1wr::LinkSettings& board, const es1wr::ThresholdResult& result);

private:
    struct Board {
        LnkioPort port;
        std::unique_ptr<BoardMonitor> monitor;
        CycleResult current;
        std::optional<bool> answering; // as last reported
    };
    void onLinkStatus(const LinkStatus& status);

    CliOptions m_options;
    std::vector<std::unique_ptr<Board>> m_boards;
    std::optional<LinkStatus> m_told; // the link status stderr last heard of
};

} // namespace es1wr
