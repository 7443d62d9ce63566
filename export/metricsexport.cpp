// The Prometheus exporter: the readings kept in a registry, written out as text on every change and served as
// /metrics over HTTP.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/metricsexport.h"

#include "export/exportlog.h"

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
    const QHostAddress address(m_options.address);
    QString reason;
    const quint16 port = m_server.listen(address, m_options.port.value_or(0), &reason, m_options.share);
    if (port == 0) {
        *why = QStringLiteral("cannot listen on %1 port %2 for metrics: %3")
                   .arg(m_options.address)
                   .arg(m_options.port.value_or(0))
                   .arg(reason);
        return false;
    }
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + m_options.address + u']' : m_options.address;
    qCInfo(lcExport).noquote() << QStringLiteral("metrics on http://%1:%2/metrics").arg(host, QString::number(port));
    return true;
}

} // namespace es1wr
