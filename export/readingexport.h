// What the watch loop hands an exporter: each board status and reading as it comes, and threshold results.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "monitor/boardstatus.h"
#include "monitor/cycleresult.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QString>

#include <vector>

namespace es1wr {

// Every call comes from the watch loop's thread, inside or between the boards' cycles; an exporter hands the work
// that may wait (the network) to a thread of its own.
class ReadingExport {
public:
    virtual ~ReadingExport() = default;

    // Before the line opens; false (and why) when the exporter cannot work (credentials, a port).
    virtual bool start(QString* why) = 0;

    // Once per cycle of a board, before its readings.
    virtual void boardStatus(const BoardStatus& status) = 0;
    // A reading of a board that answers, as soon as the cycle has it.
    virtual void sensorReading(const SensorReading& reading) = 0;
    // At the end of each cycle of a board: what it found, how long it took, the link's state.
    virtual void cycleFinished(const CycleResult& result) { (void)result; }
    virtual void thresholdResult(const LinkSettings& board, const ThresholdResult& result) {
        (void)board, (void)result;
    }
    // Threshold writes that came in for the board, checked, to hand to its monitor before its next cycle.
    virtual std::vector<ThresholdRequest> takeRequests(const LinkSettings& board) {
        (void)board;
        return {};
    }

    // The board's name in topics and labels: its address on a bus, "p2p" point to point.
    static QString boardKey(const LinkSettings& link) {
        return link.masterSlave() ? QString::number(link.slaveAddress) : QStringLiteral("p2p");
    }
};

} // namespace es1wr
