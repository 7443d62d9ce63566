// The HTTP server of /metrics and of the page (GNU libmicrohttpd) on a thread of its own, with limits on
// connections, memory and time, so that no client can take the watch's memory or the descriptors its serial line
// needs. It hands out documents the watch wrote, an event stream, and answers to queries made on a thread of its
// own; nothing a request says changes anything of the watch.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

struct MHD_Daemon;
struct MHD_Connection;

namespace es1wr {

class MetricsServer {
public:
    // What a query answers: a status, a content type and a body.
    struct Answer {
        unsigned status = 200;
        QByteArray contentType;
        QByteArray body;
    };
    // A query's arguments (of its URL) to its answer; run on the server's query thread, one at a time.
    using Query = std::function<Answer(const QMap<QByteArray, QByteArray>& arguments)>;

    MetricsServer();
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on address:port (0: any free port); the port it listens on, or 0 and why. share: how many servers of
    // the watch split the connections the descriptors allow.
    quint16 listen(const QHostAddress& address, quint16 port, QString* why, unsigned share = 1);
    // Listens where the options say and logs where, as "metrics on http://127.0.0.1:9100/metrics" (name, then the
    // URL of path). False when it cannot, and why: "cannot listen on 127.0.0.1 port 9100 for metrics: …" (purpose).
    bool start(const MetricsOptions& options, const QString& name, const QString& purpose, const QString& path,
               QString* why);
    // What GET path gives from now on. Made on the caller's thread; the server only hands out the latest. live: a
    // document that changes (never kept by a browser or a proxy).
    void setDocument(const QByteArray& path, const QByteArray& contentType, QByteArray body, bool live = true);
    // What GET /metrics gives from now on.
    void setPage(QByteArray text);
    // An event stream (text/event-stream) at path: each client gets the latest snapshot first, then every event.
    void setEventStream(const QByteArray& path);
    // Hands an event to every stream client, and makes snapshot what a client that comes from now on gets first.
    // A client that has not taken what it was given (kStreamQueue) is dropped, never waited for.
    void publish(const QByteArray& event, QByteArray snapshot);
    // A query at path, answered on the server's query thread.
    void setQuery(const QByteArray& path, Query query);
    // Stream clients at the moment.
    std::size_t streams() const;

    // Connections at once: a quarter of the descriptors the process may have (the soft RLIMIT_NOFILE), at most
    // kMaxConnections; the other three quarters stay for the serial line, MQTT, the history and Qt.
    static unsigned connectionLimit(rlim_t descriptors);
    static constexpr unsigned kMaxConnections = 128;
    // Connections from one address at once.
    static constexpr unsigned kPerAddress = 16;
    // A connection brings a whole request within this time of its start or of the answer to its last request,
    // or is closed: an idle one, and one that trickles its request byte by byte alike. A stream is exempt while
    // it streams; libmicrohttpd closes one that takes nothing for this long.
    static constexpr std::chrono::seconds kRequestTime{10};
    // A connection's memory, for its request line, headers and the head of the answer; a request that does not
    // fit gets 431.
    static constexpr std::size_t kMemoryPerConnection = 32 * 1024;
    // Connections the kernel holds for us while we are at the limit (they cost no descriptor of ours).
    static constexpr int kBacklog = 128;
    // What a stream client may have waiting before it is dropped.
    static constexpr qsizetype kStreamQueue = 256 * 1024;
    // A stream client with something waiting that has taken nothing for this long is dropped too.
    static constexpr std::chrono::seconds kStreamStall{30};
    // A stream's socket buffer: the kernel would otherwise hold megabytes for a client that does not read, and
    // the stall would never show.
    static constexpr int kStreamSocketBuffer = 32 * 1024;
    // A comment on every stream this often, so that neither libmicrohttpd nor a proxy takes it for idle.
    static constexpr std::chrono::seconds kHeartbeat{4};
    // Queries waiting for the query thread; beyond this one gets 503.
    static constexpr std::size_t kMaxQueries = 8;

private:
    struct Callbacks;
    friend struct Callbacks;
    struct Tracked {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        bool cut = false;
        bool streaming = false; // exempt from the deadline
    };
    struct Document {
        QByteArray contentType;
        QByteArray body;
        bool live = true;
    };
    struct Stream;
    struct Job;
    // Closes (shuts down) what has gone past its deadline, once a second, and beats the streams' heart, until the
    // server stops.
    void watch();
    void runQueries();
    // Under the stream lock: the event into every stream's queue; the connections to resume once it is let go.
    std::vector<MHD_Connection*> deliver(const QByteArray& event);
    // Shuts the connection down; reset: its close resets it, dropping what the kernel holds for it.
    void cut(MHD_Connection* connection, bool reset = false);
    void endStreams();

    std::mutex m_documentsMutex;
    std::map<QByteArray, std::shared_ptr<const Document>> m_documents;
    std::map<QByteArray, Query> m_queries; // set before listen(): read without a lock
    QByteArray m_streamPath;               // the same

    mutable std::mutex m_streamMutex; // guards what follows, and every Stream
    std::condition_variable m_streamsGone;
    QByteArray m_snapshot;
    std::map<Stream*, std::shared_ptr<Stream>> m_streams;
    bool m_endingStreams = false;

    std::mutex m_queryMutex;
    std::condition_variable m_queryWake;
    std::deque<Job*> m_jobs;
    std::size_t m_jobsOut = 0; // taken by the query thread, not yet answered
    bool m_queriesStopping = false;
    std::thread m_queryThread;

    MHD_Daemon* m_daemon = nullptr;
    std::mutex m_trackedMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_map<MHD_Connection*, Tracked> m_tracked; // the connections MHD holds open
    std::thread m_watchdog;
};

} // namespace es1wr
