// What the metrics say, kept from the readings as they come and written out as Prometheus text on request.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "monitor/boardid.h"
#include "monitor/boardstates.h"
#include "monitor/boardstatus.h"
#include "monitor/cycleresult.h"
#include "monitor/sensorreading.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace es1wr {

// Updated from the watch loop, read from the metrics server's thread.
class MetricsRegistry {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // states: what is known of the boards, kept by the watch for every exporter; without it the registry keeps its
    // own, fed piece by piece below.
    explicit MetricsRegistry(const QList<LinkSettings>& boards, const BoardStates* states = nullptr);

    // Without shared states: a board's status and a reading, as the cycle has them.
    void boardStatus(const BoardStatus& status);
    void sensorReading(const SensorReading& reading);
    // A cycle's duration into the histogram, and what went wrong in it into the link errors.
    void cycleFinished(const CycleResult& result);
    // The histogram's upper bounds, in seconds.
    static constexpr std::array<double, 10> kDurationBounds{0.02, 0.04, 0.06, 0.08, 0.1, 0.15, 0.25, 0.5, 1.0, 2.5};
    // The reason label of es1wr_link_errors_total for a link that is down.
    static QString reason(LinkStatus::Code code);
    // The reason label of a sensor's failed read.
    static QString reason(ReadFailure why);
    // The text exposition format: a family's HELP and TYPE once, before its samples; families without a sample
    // are left out. Values in base units (°C, seconds).
    QByteArray text() const;

    // A label value with \, " and newline escaped.
    static QString escapeLabel(const QString& value);

private:
    struct Board {
        LinkSettings link;
        QString key;
        bool seen = false; // a cycle of the board ended
        QString name;      // the user's name for the board, as its last cycle had it
        quint64 cycles = 0;
        std::array<quint64, kDurationBounds.size()> durationBuckets{}; // not cumulative
        quint64 durations = 0;
        quint64 durationMicroseconds = 0;                        // the sum, kept whole so that it adds up exactly
        std::map<QString, quint64> errors;                       // by reason
        std::map<std::pair<int, QString>, quint64> sensorErrors; // by channel and reason
    };
    Board* find(const LinkSettings& link);

    BoardStates m_ownStates;
    const BoardStates* m_states;
    mutable std::mutex m_mutex;
    std::vector<Board> m_boards;
};

} // namespace es1wr
