// The HTTP server of /metrics (Qt HttpServer) on a thread of its own, so a scrape never holds up polling.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QThread>

#include <functional>

class QHttpServer;

namespace es1wr {

class MetricsServer {
public:
    // render gives the body of GET /metrics; it runs on the server's thread.
    explicit MetricsServer(std::function<QByteArray()> render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on address:port (0: any free port); the port it listens on, or 0 and why.
    quint16 listen(const QHostAddress& address, quint16 port, QString* why);

private:
    std::function<QByteArray()> m_render;
    QThread m_thread;
    QObject m_anchor;                // lives on m_thread: what runs there is invoked through it
    QHttpServer* m_server = nullptr; // made, used and deleted on m_thread
};

} // namespace es1wr
