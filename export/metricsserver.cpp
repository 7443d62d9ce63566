// The HTTP server of /metrics (GNU libmicrohttpd) on a thread of its own, with limits on connections, memory and
// time, so that no client can take the watch's memory or the descriptors its serial line needs.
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
Q_CORE_EXPORT QString qt_error_string(int errorCode);
QT_END_NAMESPACE

namespace es1wr {

namespace {

constexpr char kIndex[] = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>es1wr-cli</title></head>\n"
                          "<body><h1>es1wr-cli</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";
constexpr char kNotFound[] = "Not found: this server has / and /metrics.\n";
constexpr char kNotAllowed[] = "Only GET and HEAD.\n";
constexpr char kNoBody[] = "A request here has no body.\n";

MHD_Result queue(MHD_Connection* connection, unsigned status, const char* contentType, const char* text,
                 std::size_t size, MHD_ResponseMemoryMode mode, bool close = false, bool allow = false) {
    MHD_Response* response = MHD_create_response_from_buffer(size, const_cast<char*>(text), mode);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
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

} // namespace

struct MetricsServer::Callbacks {
    // Every request is answered on its first call, once its head is in: no body is ever read.
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* /*uploadData*/, std::size_t* /*uploadSize*/,
                             void** /*requestContext*/) {
        auto* server = static_cast<MetricsServer*>(cls);
        const std::string_view path(url);
        const bool metrics = path == "/metrics";
        if (!metrics && path != "/")
            return queueText(connection, MHD_HTTP_NOT_FOUND, kNotFound, announcesBody(connection));
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed, announcesBody(connection), true);
        if (announcesBody(connection))
            return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kNoBody, true);
        if (!metrics)
            return queue(connection, MHD_HTTP_OK, "text/html; charset=utf-8", kIndex, sizeof kIndex - 1,
                         MHD_RESPMEM_PERSISTENT);
        std::shared_ptr<const QByteArray> page;
        {
            std::lock_guard lock(server->m_pageMutex);
            page = server->m_page;
        }
        return queue(connection, MHD_HTTP_OK, MetricsRegistry::kContentType, page->constData(),
                     static_cast<std::size_t>(page->size()), MHD_RESPMEM_MUST_COPY);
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

    static void requestDone(void* cls, MHD_Connection* connection, void** /*requestContext*/,
                            MHD_RequestTerminationCode /*why*/) {
        auto* server = static_cast<MetricsServer*>(cls);
        std::lock_guard lock(server->m_trackedMutex);
        const auto it = server->m_tracked.find(connection);
        if (it != server->m_tracked.end())
            it->second.deadline = std::chrono::steady_clock::now() + kRequestTime;
    }

    static void log(void* /*cls*/, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // Refused connections and cut requests are what the limits are for: nothing to warn about.
        qCDebug(lcExport).noquote() << QStringLiteral("metrics server: %1").arg(QString::fromLocal8Bit(text).trimmed());
    }
};

MetricsServer::MetricsServer() : m_page(std::make_shared<const QByteArray>()) {}

MetricsServer::~MetricsServer() {
    {
        std::lock_guard lock(m_trackedMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (m_daemon)
        MHD_stop_daemon(m_daemon); // closes the listening socket and every connection
}

void MetricsServer::setPage(QByteArray text) {
    auto page = std::make_shared<const QByteArray>(std::move(text));
    std::lock_guard lock(m_pageMutex);
    m_page = std::move(page);
}

unsigned MetricsServer::connectionLimit(rlim_t descriptors) {
    return static_cast<unsigned>(std::clamp<rlim_t>(descriptors / 4, 1, kMaxConnections));
}

quint16 MetricsServer::listen(const QHostAddress& address, quint16 port, QString* why) {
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
    const unsigned limit = connectionLimit(descriptors.rlim_cur);
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Callbacks::answer, this,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        std::min(limit, kPerAddress), MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kRequestTime.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryPerConnection, MHD_OPTION_NOTIFY_CONNECTION,
        &Callbacks::connectionChanged, this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::requestDone, this,
        MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, this, MHD_OPTION_END);
    if (!m_daemon) {
        *why = QStringLiteral("the HTTP server does not start");
        ::close(fd);
        return 0;
    }
    qCDebug(lcExport, "metrics server: at most %u connections, %u from one address", limit,
            std::min(limit, kPerAddress));
    m_watchdog = std::thread([this] { watch(); });
    return bound;
}

void MetricsServer::watch() {
    std::unique_lock lock(m_trackedMutex);
    while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [connection, tracked] : m_tracked) {
            if (tracked.cut || tracked.deadline > now)
                continue;
            // MHD sees the connection end and closes it on its own thread; the descriptor is still the
            // connection's here, as MHD closes it only after telling us (which takes this lock).
            ::shutdown(tracked.fd, SHUT_RDWR);
            tracked.cut = true;
        }
    }
}

} // namespace es1wr
