// An attached program's side of a line's local socket.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/lineclient.h"

#include "service/lineprotocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace es1wr {

namespace {
// How long a holder may take for its banner and its answer to hello.
constexpr std::chrono::milliseconds kGreeting{2000};
} // namespace

// Talks to a holder over a Unix stream socket, with numbered requests going out and newline-ended
// replies coming in. attach() tries the sockets in turn and leaves the first that accepts the
// greeting open for send() and next(). next() takes whole lines from m_buffer through takeLine()
// and refills it through fill(). A failure in these closes the descriptor, drops the buffer and
// keeps the reason, so after an empty result gone() tells a lost holder from a mere timeout.
LineClient::~LineClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LineClient::attach(const QStringList& sockets, const QString& client, QString* why) {
    QStringList tried;
    for (const QString& path : sockets) {
        // Drops the descriptor and any partial line of the socket tried before; the empty reason
        // leaves m_gone alone, so it is reset separately.
        close({});
        m_gone = false;
        const QByteArray name = path.toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Keeps room for the zero byte that ends the path, which the zeroed address supplies: with
        // a 108-byte sun_path, 107 bytes fit and 108 do not.
        if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            continue;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            tried << QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        // The banner first, then the answer to hello.
        std::optional<LineReply> banner = next(kGreeting);
        const auto* hello = banner ? std::get_if<HelloReply>(&banner->body) : nullptr;
        if (!hello) {
            tried << QStringLiteral("%1: %2").arg(path, banner ? QStringLiteral("no banner") : m_why);
            continue;
        }
        m_holder = *hello;
        const std::optional<int64_t> id = send(HelloRequest{LineProtocol::kVersion, client});
        std::optional<LineReply> answer = id ? next(kGreeting) : std::nullopt;
        // Banner and acceptance are both a HelloReply, told apart by their order alone, so the
        // banner must be taken before hello is sent.
        if (answer && std::holds_alternative<HelloReply>(answer->body)) {
            m_socket = path;
            return true;
        }
        const auto* error = answer ? std::get_if<ErrorReply>(&answer->body) : nullptr;
        tried << QStringLiteral("%1: %2").arg(path, error ? error->text : m_why);
    }
    // Without this the last socket that refused would stay open and attached() would be true.
    close({});
    if (why)
        *why = tried.join(QStringLiteral("; "));
    return false;
}

void LineClient::close(const QString& why) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
    // Only a close with a reason counts as the holder going; attach() passes an empty one to tidy
    // up quietly.
    if (!why.isEmpty()) {
        m_gone = true;
        m_why = why;
    }
}

std::optional<int64_t> LineClient::send(LineRequestBody request) {
    if (m_fd < 0)
        return std::nullopt;
    // Ids start at 1 and run on across the sockets attach() tries.
    const int64_t id = ++m_ids;
    const QByteArray line = LineProtocol::encode(LineRequest{id, std::move(request)});
    qsizetype sent = 0;
    while (sent < line.size()) {
        // The socket may take only part of the line, so the loop goes on from sent. MSG_NOSIGNAL
        // turns a write to a closed peer into an error here, where SIGPIPE would by default end
        // the process.
        const ssize_t n = ::send(m_fd, line.constData() + sent, static_cast<size_t>(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(QStringLiteral("the holder went away"));
            return std::nullopt;
        }
        sent += n;
    }
    return id;
}

std::optional<LineReply> LineClient::takeLine() {
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QByteArray line = m_buffer.left(end);
    // With "A\nB" in the buffer, A is decoded and B stays until the rest of its line comes.
    m_buffer.remove(0, end + 1);
    LineDecoded<LineReply> decoded = LineProtocol::decodeReply(line);
    if (!decoded) {
        close(QStringLiteral("the holder sent what this program cannot read: %1").arg(decoded.error.text));
        return std::nullopt;
    }
    return std::move(decoded.message);
}

bool LineClient::fill(std::chrono::milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // True means only that the connection stands, not that bytes came: next() checks the buffer
    // and the time itself.
    if (ready <= 0)
        return true;
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // Zero bytes from recv() is the peer's orderly end.
    if (n <= 0) {
        close(QStringLiteral("the holder went away"));
        return false;
    }
    m_buffer.append(chunk, n);
    // Only an unfinished line is held to the limit; several whole replies together may exceed it.
    if (m_buffer.size() > LineProtocol::kMaxReplyLength && m_buffer.indexOf('\n') < 0) {
        close(QStringLiteral("the holder sent a line longer than %1 bytes").arg(LineProtocol::kMaxReplyLength));
        return false;
    }
    return true;
}

std::optional<LineReply> LineClient::next(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (m_fd < 0)
            return std::nullopt;
        if (std::optional<LineReply> reply = takeLine())
            return reply;
        // takeLine() also returns nothing when it closed on an unreadable line; this check keeps
        // fill() from polling a closed descriptor.
        if (m_fd < 0)
            return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Runs even when no time is left, so a timeout of zero still reads once what the socket
        // holds.
        if (!fill(std::max(left, std::chrono::milliseconds{0})))
            return std::nullopt;
        // After the deadline the loop goes round again only if a whole line is there to take.
        if (left <= std::chrono::milliseconds{0} && m_buffer.indexOf('\n') < 0)
            return std::nullopt;
    }
}

} // namespace es1wr
