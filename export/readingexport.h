// What the watch loop hands an exporter: each board's cycle as one result, and threshold results outside a cycle.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardid.h"
#include "monitor/cycleresult.h"
#include "monitor/cyclesink.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QString>

#include <vector>

namespace es1wr {

// Every call comes from the watch loop's thread, between the boards' cycles; an exporter hands the work that may
// wait (the network) to a thread of its own.
class ReadingExport : public CycleSink {
public:
    // Before the line opens; false (and why) when the exporter cannot work (credentials, a port).
    virtual bool start(QString* why) = 0;
    // Why the watch cannot go on (another watch holds its MQTT node); empty while it can.
    virtual QString fault() const { return {}; }

    // Threshold writes that came in for the board, checked, to hand to the line monitor before its next cycle.
    virtual std::vector<ThresholdRequest> takeRequests(const BoardId& board) {
        (void)board;
        return {};
    }
};

} // namespace es1wr
