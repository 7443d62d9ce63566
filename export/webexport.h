// The page of es1wr-cli watch --web: every board's panel with its live readings and names, kept current by an
// event stream, the recorded history as charts, and a small read-only JSON API, on the same HTTP server as the
// metrics. Nothing a request says changes anything on the line or in the files.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"
#include "export/historyquery.h"
#include "export/metricsserver.h"
#include "export/pagestate.h"
#include "export/readingexport.h"

#include <map>
#include <memory>
#include <mutex>

namespace es1wr {

class WebExport : public ReadingExport {
public:
    // Debian's Chart.js (libjs-chart.js), served at /chart.js: the page draws its charts with it.
    static constexpr char kChartScript[] = "/usr/share/javascript/chart.js/chart.min.js";

    // history: the store the watch records into (empty: none, and the page has no charts).
    WebExport(const MetricsOptions& options, const QList<LinkSettings>& boards, const QString& history);

    // Listens; false (and why) when the address and port cannot be had. Says on stderr where the page is.
    bool start(QString* why) override;
    // Each cycle is written out here, on the watch's thread, and handed to every open page.
    void cycle(const CycleResult& result) override;

private:
    std::optional<BoardKey> place(const QString& key);

    MetricsOptions m_options;
    PageState m_state;
    std::mutex m_placesMutex; // the query thread reads the boards' places
    std::map<QString, BoardKey> m_places;
    std::unique_ptr<HistoryQuery> m_history;
    MetricsServer m_server; // last: stopped first, as its threads use what is above
};

} // namespace es1wr
