// The HTTP server of /metrics (Qt HttpServer) on a thread of its own, so a scrape never holds up polling.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/metricsserver.h"

#include "export/metricsregistry.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace es1wr {

MetricsServer::MetricsServer(std::function<QByteArray()> render) : m_render(std::move(render)) {
    m_thread.setObjectName(QStringLiteral("es1wr-metrics"));
    m_anchor.moveToThread(&m_thread);
}

MetricsServer::~MetricsServer() {
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        &m_anchor, [this] { delete std::exchange(m_server, nullptr); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

quint16 MetricsServer::listen(const QHostAddress& address, quint16 port, QString* why) {
    if (!m_thread.isRunning())
        m_thread.start();
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        &m_anchor,
        [&] {
            // Our own QTcpServer, for the reason when the port cannot be had (QHttpServer::listen gives none).
            auto server = std::make_unique<QHttpServer>();
            auto* tcp = new QTcpServer(server.get());
            if (!tcp->listen(address, port)) {
                *why = tcp->errorString();
                return;
            }
            server->bind(tcp);
            server->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                          [this] { return QHttpServerResponse(MetricsRegistry::kContentType, m_render()); });
            bound = tcp->serverPort();
            delete std::exchange(m_server, server.release());
        },
        Qt::BlockingQueuedConnection);
    return bound;
}

} // namespace es1wr
