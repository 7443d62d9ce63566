// What one poll cycle found at one board: its status and the readings of its two channels.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkstatus.h"
#include "monitor/boardstatus.h"
#include "monitor/readfailure.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdresult.h"

#include <array>
#include <optional>

namespace es1wr {

struct CycleResult {
    LinkSettings link;
    BoardStatus board;
    // Empty when the board did not answer, or a present sensor's read failed in this cycle.
    std::array<std::optional<SensorReading>, 2> readings;
    // Why a present sensor's read failed in this cycle (its reading is then empty).
    std::array<std::optional<ReadFailure>, 2> failures;
    std::optional<ThresholdResult> threshold;
    qint64 microseconds = 0; // how long the cycle took
    LinkStatus linkStatus;   // the link's state at the cycle's end

    bool answering() const { return board.answering; }
    // The board answered and every present sensor gave a reading with a temperature.
    bool complete() const {
        if (!board.answering)
            return false;
        for (const auto& r : readings)
            if (!r || (r->present && !r->converted))
                return false;
        return true;
    }
};

} // namespace es1wr
