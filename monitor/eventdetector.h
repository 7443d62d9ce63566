// Tells from the monitor's results what changed that a person may act on: the one place every front end (the
// history, watch's stderr and its command, the window's notifications) takes its events from.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cycleresult.h"
#include "monitor/sensorevent.h"

#include <QString>

#include <array>
#include <map>
#include <tuple>
#include <vector>

namespace es1wr {

// What counts as news:
// - a board seen silent the first time, or changing between silent and answering;
// - a sensor that goes from a line, comes to an empty one, or is replaced by another ROM code (none of them while
//   its board is silent: the board's event says it; a sensor missing when the board answers again is gone);
// - an alarm that starts (also one already on when first seen: that is when the program learns of it) or ends.
//   A reading whose alarm is not known yet (before the first conversion), or a read that failed, changes nothing.
// The first reading of a line only sets what is known of it.
// Boards are told apart by their whole BoardId: the same address on another device (or port, or mode) is another
// board, first seen then, never a sensor replaced or an alarm that ends.
class EventDetector {
public:
    // The events of one cycle, in order: the board's, then channel 1's, then channel 2's.
    std::vector<SensorEvent> cycle(const CycleResult& result);

    // The same piece by piece: a board's status, then each reading.
    std::vector<SensorEvent> board(const BoardId& id, bool answering, const QDateTime& time);
    std::vector<SensorEvent> reading(const BoardId& id, const SensorReading& reading);

private:
    struct Line {
        bool known = false; // a reading of the line came
        bool present = false;
        RomCode rom;
        QString name; // of the sensor there, so that its going is told by its name
        SensorReading::Alarm alarm = SensorReading::Alarm::NotRead; // as last known
    };
    struct Board {
        bool known = false;
        bool answering = false;
        std::array<Line, 2> lines;
    };

    struct Before {
        bool operator()(const BoardId& a, const BoardId& b) const {
            return std::tie(a.device, a.port, a.mode, a.address) < std::tie(b.device, b.port, b.mode, b.address);
        }
    };
    std::map<BoardId, Board, Before> m_boards;
};

} // namespace es1wr
