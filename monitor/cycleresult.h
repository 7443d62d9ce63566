// What one poll cycle found at one board: its status, the readings of its two channels, and what became of the
// threshold writes it settled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkstatus.h"
#include "monitor/boardid.h"
#include "monitor/boardstatus.h"
#include "monitor/readfailure.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdresult.h"

#include <QMetaType>

#include <array>
#include <optional>
#include <vector>

namespace es1wr {

struct CycleResult {
    BoardId id;
    QString boardName; // the user's name for the board; empty if none
    LinkSettings link; // the settings the cycle ran with (its address on a bus)
    BoardStatus board;
    // Of a board that answers: empty when a present sensor's read failed in this cycle. A silent board's lines
    // hold no sensor the program can see: both readings are there, absent.
    std::array<std::optional<SensorReading>, 2> readings;
    // Why a present sensor's read failed in this cycle (its reading is then empty).
    std::array<std::optional<ReadFailure>, 2> failures;
    // The threshold writes the cycle settled, in the order it settled them (a channel's after its reads).
    std::vector<ThresholdResult> thresholds;
    qint64 microseconds = 0; // how long the cycle took
    LinkStatus linkStatus;   // the link's state at the cycle's end

    bool answering() const { return board.answering; }
    // The board answered and every present sensor gave a reading with a temperature.
    bool complete() const {
        if (!board.answering)
            return false;
        for (const auto& r : readings)
            if (!r || (r->present && !r->hasTemperature()))
                return false;
        return true;
    }
    // The last threshold result of the channel in this cycle.
    std::optional<ThresholdResult> threshold(int channel) const {
        std::optional<ThresholdResult> last;
        for (const ThresholdResult& t : thresholds)
            if (t.channel == channel)
                last = t;
        return last;
    }
    bool operator==(const CycleResult&) const = default;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::CycleResult)
