// The Prometheus exporter: the readings kept in a registry, served as /metrics over HTTP.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"
#include "export/metricsregistry.h"
#include "export/metricsserver.h"
#include "export/readingexport.h"

namespace es1wr {

class MetricsExport : public ReadingExport {
public:
    // states: what is known of the boards, a sink before this one.
    MetricsExport(const MetricsOptions& options, const QList<LinkSettings>& boards, const BoardStates& states);

    // Listens; false (and why) when the address and port cannot be had. Says on stderr where /metrics is.
    bool start(QString* why) override;

    // Each cycle is written out here, on the watch's thread, for the server to hand out as it is.
    void cycle(const CycleResult& result) override;

private:
    MetricsOptions m_options;
    MetricsRegistry m_registry;
    MetricsServer m_server;
};

} // namespace es1wr
