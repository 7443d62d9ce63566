// What the watch loop hands an exporter: each board's cycle as one result, and threshold results outside a cycle.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardid.h"
#include "monitor/cycleresult.h"
#include "monitor/cyclesink.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QString>

#include <functional>
#include <vector>

namespace es1wr {

// Every call comes from the thread that polls the line, at the end of a board's cycle; an exporter hands the work that
// may wait (the network) to a thread of its own.
class ReadingExport : public CycleSink {
public:
    // Before the line opens; false (and why) when the exporter cannot work (credentials, a port).
    virtual bool start(QString* why) = 0;
    // Why the watch cannot go on (another watch holds its MQTT node); empty while it can.
    virtual QString fault() const { return {}; }

    // Where the threshold writes that came in go, checked, as they are taken: the line monitor, which takes them
    // from any thread and writes each at its board's next cycle. Set before start().
    using RequestHandler = std::function<void(const BoardId& board, const ThresholdRequest& request)>;
    void setRequestHandler(RequestHandler handler) { m_requestHandler = std::move(handler); }

protected:
    void request(const BoardId& board, const ThresholdRequest& r) const {
        if (m_requestHandler)
            m_requestHandler(board, r);
    }

private:
    RequestHandler m_requestHandler;
};

} // namespace es1wr
