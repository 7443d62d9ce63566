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
    MetricsExport(const MetricsOptions& options, const QList<LinkSettings>& boards);

    // Listens; false (and why) when the address and port cannot be had. Says on stderr where /metrics is.
    bool start(QString* why) override;

    void boardStatus(const BoardStatus& status) override { m_registry.boardStatus(status); }
    void sensorReading(const SensorReading& reading) override { m_registry.sensorReading(reading); }
    void cycleFinished(const CycleResult& result) override { m_registry.cycleFinished(result); }

private:
    MetricsOptions m_options;
    MetricsRegistry m_registry;
    MetricsServer m_server;
};

} // namespace es1wr
