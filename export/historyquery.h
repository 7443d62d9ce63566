// /api/v1/history: a sensor's recorded temperature, TH and TL over the last hour, day or week, as the lines a
// chart draws (a min/max pair per column at most), read from the history store on the HTTP server's query thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/metricsserver.h"
#include "history/historyrecord.h"
#include "history/historystore.h"

#include <QString>

#include <functional>
#include <optional>

namespace es1wr {

class HistoryQuery {
public:
    // Points of a line at most, twice the columns (a min/max pair each): enough for a phone's or a desktop's chart.
    static constexpr int kColumns = 480;
    // A board's key ("130", "p2p") to its place in the store; none for a board the watch does not poll.
    using Lookup = std::function<std::optional<BoardKey>(const QString& key)>;

    HistoryQuery(const QString& path, Lookup lookup);

    // ?board=KEY&channel=1|2&range=hour|day|week (hour when not given). On the query thread alone.
    MetricsServer::Answer answer(const QMap<QByteArray, QByteArray>& arguments);

private:
    QString failed(const QString& why);

    QString m_path;
    QString m_told; // the last failure logged
    Lookup m_lookup;
    HistoryStore m_store;
};

} // namespace es1wr
