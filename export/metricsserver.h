// The HTTP server of /metrics (GNU libmicrohttpd) on a thread of its own, with limits on connections, memory and
// time, so that no client can take the watch's memory or the descriptors its serial line needs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>

struct MHD_Daemon;
struct MHD_Connection;

namespace es1wr {

class MetricsServer {
public:
    MetricsServer();
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on address:port (0: any free port); the port it listens on, or 0 and why.
    quint16 listen(const QHostAddress& address, quint16 port, QString* why);
    // What GET /metrics gives from now on. Made on the caller's thread; the server only hands out the latest.
    void setPage(QByteArray text);

    // Connections at once: a quarter of the descriptors the process may have (the soft RLIMIT_NOFILE), at most
    // kMaxConnections; the other three quarters stay for the serial line, MQTT, the history and Qt.
    static unsigned connectionLimit(rlim_t descriptors);
    static constexpr unsigned kMaxConnections = 128;
    // Connections from one address at once.
    static constexpr unsigned kPerAddress = 16;
    // A connection brings a whole request within this time of its start or of the answer to its last request,
    // or is closed: an idle one, and one that trickles its request byte by byte alike.
    static constexpr std::chrono::seconds kRequestTime{10};
    // A connection's memory, for its request line, headers and the head of the answer; a request that does not
    // fit gets 431.
    static constexpr std::size_t kMemoryPerConnection = 32 * 1024;
    // Connections the kernel holds for us while we are at the limit (they cost no descriptor of ours).
    static constexpr int kBacklog = 128;

private:
    struct Callbacks;
    friend struct Callbacks;
    struct Tracked {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        bool cut = false;
    };
    // Closes (shuts down) what has gone past its deadline, once a second, until the server stops.
    void watch();

    std::mutex m_pageMutex;
    std::shared_ptr<const QByteArray> m_page;

    MHD_Daemon* m_daemon = nullptr;
    std::mutex m_trackedMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_map<MHD_Connection*, Tracked> m_tracked; // the connections MHD holds open
    std::thread m_watchdog;
};

} // namespace es1wr
