// The HTTP server of /metrics and of the page (GNU libmicrohttpd) on a thread of its own, with limits on
// connections, memory and time, so that no client can take the watch's memory or the descriptors its serial line
// needs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/metricsserver.h"

#include "export/exportlog.h"
#include "export/metricsregistry.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
Q_CORE_EXPORT QString qt_error_string(int errorCode);
QT_END_NAMESPACE

namespace es1wr {

namespace {

constexpr char kNotAllowed[] = "Only GET and HEAD.\n";
constexpr char kNoBody[] = "A request here has no body.\n";
constexpr char kBusy[] = "Too many queries at once: try again in a moment.\n";
constexpr char kStreamHead[] = "retry: 3000\n\n";

// Every answer: no script, style or frame from anywhere but this server, no guessing of content types, and no
// copy of what changes kept by a browser or a proxy.
void addHeaders(MHD_Response* response, bool live) {
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, live ? "no-store" : "no-cache");
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const char* contentType, const char* text,
                 std::size_t size, MHD_ResponseMemoryMode mode, bool close = false, bool allow = false,
                 bool live = true) {
    MHD_Response* response = MHD_create_response_from_buffer(size, const_cast<char*>(text), mode);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    addHeaders(response, live);
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    // The body that was announced is never read: the connection cannot carry another request.
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, const char* text, bool close = false,
                     bool allow = false) {
    return queue(connection, status, "text/plain; charset=utf-8", text, std::strlen(text), MHD_RESPMEM_PERSISTENT,
                 close, allow);
}

bool announcesBody(MHD_Connection* connection) {
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
           (length && std::string_view(length).find_first_not_of("0 \t") != std::string_view::npos);
}

QString clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return QStringLiteral("?");
    char text[INET6_ADDRSTRLEN] = "?";
    if (info->client_addr->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

// One client of the event stream: what it has yet to take. Guarded by the server's stream mutex.
struct MetricsServer::Stream {
    MetricsServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    QString from;
    QByteArray pending;
    qsizetype sent = 0;     // of pending
    bool suspended = false; // waiting for an event; resumed by the next one
    bool dropped = false;
    std::chrono::steady_clock::time_point progress; // when it last took something
};

// A query on its way to the query thread and back; the connection waits suspended meanwhile.
struct MetricsServer::Job {
    MHD_Connection* connection = nullptr;
    const Query* query = nullptr;
    QMap<QByteArray, QByteArray> arguments;
    bool done = false;
    Answer answer;
};

struct MetricsServer::Callbacks {
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* /*uploadData*/, std::size_t* /*uploadSize*/,
                             void** requestContext) {
        auto* server = static_cast<MetricsServer*>(cls);
        // A query answered on the query thread comes back here once its connection is resumed.
        if (*requestContext) {
            auto* job = static_cast<Job*>(*requestContext);
            const Answer& a = job->answer;
            return queue(connection, a.status, a.contentType.constData(), a.body.constData(),
                         static_cast<std::size_t>(a.body.size()), MHD_RESPMEM_MUST_COPY);
        }
        // Every other request is answered on its first call, once its head is in: no body is ever read.
        const QByteArray path(url);
        const bool stream = !server->m_streamPath.isEmpty() && path == server->m_streamPath;
        const auto query = server->m_queries.find(path);
        std::shared_ptr<const Document> document;
        if (!stream && query == server->m_queries.end()) {
            std::lock_guard lock(server->m_documentsMutex);
            const auto it = server->m_documents.find(path);
            if (it != server->m_documents.end())
                document = it->second;
        }
        if (!stream && query == server->m_queries.end() && !document) {
            QByteArray paths;
            {
                std::lock_guard lock(server->m_documentsMutex);
                for (const auto& [known, d] : server->m_documents)
                    paths += (paths.isEmpty() ? "" : ", ") + known;
            }
            for (const auto& [known, q] : server->m_queries)
                paths += ", " + known;
            if (!server->m_streamPath.isEmpty())
                paths += ", " + server->m_streamPath;
            const QByteArray text = "Not found: this server has " + paths + ".\n";
            return queue(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", text.constData(),
                         static_cast<std::size_t>(text.size()), MHD_RESPMEM_MUST_COPY, announcesBody(connection));
        }
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && !head)
            return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed, announcesBody(connection), true);
        if (announcesBody(connection))
            return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kNoBody, true);
        if (document)
            return queue(connection, MHD_HTTP_OK, document->contentType.constData(), document->body.constData(),
                         static_cast<std::size_t>(document->body.size()), MHD_RESPMEM_MUST_COPY, false, false,
                         document->live);
        if (stream)
            return head ? queue(connection, MHD_HTTP_OK, "text/event-stream", "", 0, MHD_RESPMEM_PERSISTENT)
                        : startStream(server, connection);
        return startQuery(server, connection, &query->second, requestContext);
    }

    static ssize_t readStream(void* cls, uint64_t /*pos*/, char* buffer, std::size_t max) {
        auto* stream = static_cast<Stream*>(cls);
        MetricsServer* server = stream->server;
        std::lock_guard lock(server->m_streamMutex);
        if (stream->dropped)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        const qsizetype left = stream->pending.size() - stream->sent;
        if (left == 0) {
            if (server->m_endingStreams)
                return MHD_CONTENT_READER_END_OF_STREAM;
            stream->pending.clear();
            stream->sent = 0;
            // Until the next event (or heartbeat): the only way not to be called again and again meanwhile.
            stream->suspended = true;
            MHD_suspend_connection(stream->connection);
            return 0;
        }
        const std::size_t n = std::min(static_cast<std::size_t>(left), max);
        stream->progress = std::chrono::steady_clock::now();
        std::memcpy(buffer, stream->pending.constData() + stream->sent, n);
        stream->sent += static_cast<qsizetype>(n);
        if (stream->sent == stream->pending.size()) {
            stream->pending.clear();
            stream->sent = 0;
        }
        return static_cast<ssize_t>(n);
    }

    static void streamDone(void* cls) {
        auto* stream = static_cast<Stream*>(cls);
        MetricsServer* server = stream->server;
        std::lock_guard lock(server->m_streamMutex);
        server->m_streams.erase(stream);
        server->m_streamsGone.notify_all();
    }

    static void connectionChanged(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                                  MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<MetricsServer*>(cls);
        std::lock_guard lock(server->m_trackedMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                server->m_tracked[connection] = {info->connect_fd, std::chrono::steady_clock::now() + kRequestTime};
        } else {
            // MHD closes the socket after this: from now on the descriptor may be another's.
            server->m_tracked.erase(connection);
        }
    }

    static void requestDone(void* cls, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode /*why*/) {
        auto* server = static_cast<MetricsServer*>(cls);
        delete static_cast<Job*>(*requestContext);
        *requestContext = nullptr;
        std::lock_guard lock(server->m_trackedMutex);
        const auto it = server->m_tracked.find(connection);
        if (it != server->m_tracked.end()) {
            it->second.deadline = std::chrono::steady_clock::now() + kRequestTime;
            it->second.streaming = false;
        }
    }

    static void log(void* /*cls*/, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // Refused connections and cut requests are what the limits are for: nothing to warn about.
        qCDebug(lcExport).noquote() << QStringLiteral("HTTP server: %1").arg(QString::fromLocal8Bit(text).trimmed());
    }

    static MHD_Result startStream(MetricsServer* server, MHD_Connection* connection);
    static MHD_Result startQuery(MetricsServer* server, MHD_Connection* connection, const Query* query,
                                 void** requestContext);

    static MHD_Result argument(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
        static_cast<QMap<QByteArray, QByteArray>*>(cls)->insert(QByteArray(key), QByteArray(value ? value : ""));
        return MHD_YES;
    }
};

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() {
    {
        std::lock_guard lock(m_trackedMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    // libmicrohttpd must not stop with a connection suspended: the queries are answered and the streams ended.
    {
        std::lock_guard lock(m_queryMutex);
        m_queriesStopping = true;
    }
    m_queryWake.notify_all();
    if (m_queryThread.joinable())
        m_queryThread.join();
    endStreams();
    if (m_daemon)
        MHD_stop_daemon(m_daemon); // closes the listening socket and every connection
}

void MetricsServer::setDocument(const QByteArray& path, const QByteArray& contentType, QByteArray body, bool live) {
    auto document = std::make_shared<const Document>(Document{contentType, std::move(body), live});
    std::lock_guard lock(m_documentsMutex);
    m_documents[path] = std::move(document);
}

void MetricsServer::setPage(QByteArray text) {
    setDocument(QByteArrayLiteral("/metrics"), MetricsRegistry::kContentType, std::move(text));
}

void MetricsServer::setEventStream(const QByteArray& path) {
    m_streamPath = path;
}

void MetricsServer::setQuery(const QByteArray& path, Query query) {
    m_queries[path] = std::move(query);
}

std::size_t MetricsServer::streams() const {
    std::lock_guard lock(m_streamMutex);
    return m_streams.size();
}

MHD_Result MetricsServer::Callbacks::startStream(MetricsServer* server, MHD_Connection* connection) {
    auto stream = std::make_shared<Stream>();
    stream->server = server;
    stream->connection = connection;
    stream->from = clientAddress(connection);
    stream->progress = std::chrono::steady_clock::now();
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &kStreamSocketBuffer, sizeof kStreamSocketBuffer);
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Callbacks::readStream,
                                                               stream.get(), &Callbacks::streamDone);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream; charset=utf-8");
    addHeaders(response, true);
    {
        // The snapshot and the events after it, with nothing lost between them.
        std::lock_guard lock(server->m_streamMutex);
        stream->pending = kStreamHead + server->m_snapshot;
        server->m_streams[stream.get()] = stream;
    }
    {
        std::lock_guard lock(server->m_trackedMutex);
        const auto it = server->m_tracked.find(connection);
        if (it != server->m_tracked.end())
            it->second.streaming = true;
    }
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response); // the stream goes with the response: streamDone
    return queued;
}

MHD_Result MetricsServer::Callbacks::startQuery(MetricsServer* server, MHD_Connection* connection, const Query* query,
                                                void** requestContext) {
    auto job = std::make_unique<Job>();
    job->connection = connection;
    job->query = query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &Callbacks::argument, &job->arguments);
    std::lock_guard lock(server->m_queryMutex);
    if (server->m_queriesStopping || server->m_jobs.size() + server->m_jobsOut >= kMaxQueries)
        return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kBusy);
    // Suspended before the query thread can resume it: it takes this lock first.
    MHD_suspend_connection(connection);
    *requestContext = job.get();
    server->m_jobs.push_back(job.release());
    server->m_queryWake.notify_one();
    return MHD_YES;
}

void MetricsServer::runQueries() {
    std::unique_lock lock(m_queryMutex);
    for (;;) {
        m_queryWake.wait(lock, [this] { return m_queriesStopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        Job* job = m_jobs.front();
        m_jobs.pop_front();
        if (m_queriesStopping) {
            job->answer = {MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8", "The watch is ending.\n"};
        } else {
            ++m_jobsOut;
            lock.unlock();
            Answer answer = (*job->query)(job->arguments);
            lock.lock();
            --m_jobsOut;
            job->answer = std::move(answer);
        }
        job->done = true;
        // The job is the connection's until libmicrohttpd says the request is done (requestDone deletes it); the
        // connection stays suspended until this, so it is there to resume.
        MHD_Connection* connection = job->connection;
        lock.unlock();
        MHD_resume_connection(connection);
        lock.lock();
    }
}

void MetricsServer::cut(MHD_Connection* connection, bool reset) {
    std::lock_guard lock(m_trackedMutex);
    const auto it = m_tracked.find(connection);
    if (it == m_tracked.end() || it->second.cut)
        return;
    if (reset) {
        const linger now{1, 0};
        ::setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::shutdown(it->second.fd, SHUT_RDWR);
    it->second.cut = true;
}

void MetricsServer::publish(const QByteArray& event, QByteArray snapshot) {
    std::vector<MHD_Connection*> resume;
    {
        std::lock_guard lock(m_streamMutex);
        m_snapshot = std::move(snapshot);
        resume = deliver(event);
    }
    // Outside the lock: libmicrohttpd's own lock is never taken under ours. A suspended connection stays until it
    // is resumed, and only the one who cleared its flag resumes it.
    for (MHD_Connection* connection : resume)
        MHD_resume_connection(connection);
}

std::vector<MHD_Connection*> MetricsServer::deliver(const QByteArray& event) {
    std::vector<MHD_Connection*> resume;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [key, stream] : m_streams) {
        if (stream->dropped)
            continue;
        const qsizetype waiting = stream->pending.size() - stream->sent;
        if (waiting + event.size() > kStreamQueue || (waiting > 0 && now - stream->progress > kStreamStall)) {
            // A client that does not read is dropped, never waited for: a suspended one ends when resumed, one
            // that libmicrohttpd is still writing to when its socket goes. The connection lives as long as its
            // stream does (the stream goes with its response), so the lookup finds no other one.
            stream->dropped = true;
            qCInfo(lcExport).noquote()
                << QStringLiteral("page: the event stream to %1 took nothing for %2 s (%3 KiB "
                                  "waiting): dropped")
                       .arg(stream->from)
                       .arg(std::chrono::ceil<std::chrono::seconds>(now - stream->progress).count())
                       .arg(waiting / 1024);
            // At once, with what waits for it in the kernel: a closing handshake would wait behind the data it
            // does not take.
            cut(stream->connection, true);
            if (stream->suspended) {
                stream->suspended = false;
                resume.push_back(stream->connection);
            }
            continue;
        }
        stream->pending += event;
        if (stream->suspended) {
            stream->suspended = false;
            resume.push_back(stream->connection);
        }
    }
    return resume;
}

void MetricsServer::endStreams() {
    std::vector<MHD_Connection*> resume;
    std::unique_lock lock(m_streamMutex);
    m_endingStreams = true;
    for (auto& [key, stream] : m_streams)
        if (stream->suspended) {
            stream->suspended = false;
            resume.push_back(stream->connection);
        }
    lock.unlock();
    for (MHD_Connection* connection : resume)
        MHD_resume_connection(connection);
    lock.lock();
    m_streamsGone.wait_for(lock, std::chrono::seconds(2), [this] { return m_streams.empty(); });
}

unsigned MetricsServer::connectionLimit(rlim_t descriptors) {
    return static_cast<unsigned>(std::clamp<rlim_t>(descriptors / 4, 1, kMaxConnections));
}

bool MetricsServer::start(const MetricsOptions& options, const QString& name, const QString& purpose,
                          const QString& path, QString* why) {
    const QHostAddress address(options.address);
    QString reason;
    const quint16 port = listen(address, options.port.value_or(0), &reason, options.share);
    if (port == 0) {
        *why = QStringLiteral("cannot listen on %1 port %2 for %3: %4")
                   .arg(options.address)
                   .arg(options.port.value_or(0))
                   .arg(purpose, reason);
        return false;
    }
    const QString host =
        address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + options.address + u']' : options.address;
    qCInfo(lcExport).noquote() << QStringLiteral("%1 on http://%2:%3%4").arg(name, host, QString::number(port), path);
    return true;
}

quint16 MetricsServer::listen(const QHostAddress& address, quint16 port, QString* why, unsigned share) {
    // Our own socket, for the reason when the port cannot be had (MHD gives none).
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, sizeof bytes.c);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *a;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return 0;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::] is IPv6 alone, as 0.0.0.0 is IPv4 alone.
    if (v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    socklen_t boundSize = sizeof storage;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0 || ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &boundSize) != 0) {
        *why = qt_error_string(errno);
        ::close(fd);
        return 0;
    }
    const quint16 bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    const unsigned limit = std::max(1u, connectionLimit(descriptors.rlim_cur) / std::max(1u, share));
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Callbacks::answer, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::min(limit, kPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(kRequestTime.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryPerConnection,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionChanged, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::requestDone, this, MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, this, MHD_OPTION_END);
    if (!m_daemon) {
        *why = QStringLiteral("the HTTP server does not start");
        ::close(fd);
        return 0;
    }
    qCDebug(lcExport, "HTTP server: at most %u connections, %u from one address", limit, std::min(limit, kPerAddress));
    m_watchdog = std::thread([this] { watch(); });
    if (!m_queries.empty())
        m_queryThread = std::thread([this] { runQueries(); });
    return bound;
}

void MetricsServer::watch() {
    auto beat = std::chrono::steady_clock::now() + kHeartbeat;
    std::unique_lock lock(m_trackedMutex);
    while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [connection, tracked] : m_tracked) {
            if (tracked.cut || tracked.streaming || tracked.deadline > now)
                continue;
            // MHD sees the connection end and closes it on its own thread; the descriptor is still the
            // connection's here, as MHD closes it only after telling us (which takes this lock).
            ::shutdown(tracked.fd, SHUT_RDWR);
            tracked.cut = true;
        }
        if (now >= beat && !m_streamPath.isEmpty()) {
            beat = now + kHeartbeat;
            // The stream lock is taken before this one elsewhere: never both here.
            lock.unlock();
            std::vector<MHD_Connection*> resume;
            {
                std::lock_guard streams(m_streamMutex);
                resume = deliver(QByteArrayLiteral(":\n\n"));
            }
            for (MHD_Connection* connection : resume)
                MHD_resume_connection(connection);
            lock.lock();
        }
    }
}

} // namespace es1wr
