// The Prometheus exporter: the readings kept in a registry, written out as text on every change and served as
// /metrics over HTTP.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/metricsexport.h"

namespace es1wr {

namespace {
constexpr char kIndex[] = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>es1wr-cli</title></head>\n"
                          "<body><h1>es1wr-cli</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";
} // namespace

MetricsExport::MetricsExport(const MetricsOptions& options, const QList<LinkSettings>& boards,
                             const BoardStates& states)
    : m_options(options), m_registry(boards, &states) {
    m_server.setPage(m_registry.text());
    m_server.setDocument(QByteArrayLiteral("/"), "text/html; charset=utf-8", QByteArray(kIndex), false);
}

void MetricsExport::cycle(const CycleResult& result) {
    m_registry.cycleFinished(result);
    m_server.setPage(m_registry.text());
}

bool MetricsExport::start(QString* why) {
    return m_server.start(m_options, QStringLiteral("metrics"), QStringLiteral("metrics"), QStringLiteral("/metrics"),
                          why);
}

} // namespace es1wr
