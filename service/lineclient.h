// An attached program's side of a line's local socket: connects to the holder, says hello, sends requests and takes
// the holder's replies as they come.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "service/linemessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>

namespace es1wr {

// Not thread-safe: one thread uses it. Replies wait in the kernel until taken: a client that takes nothing for long
// is dropped by the holder.
class LineClient {
public:
    LineClient() = default;
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // Attaches to the first of the sockets whose holder answers with its banner and takes this protocol; false,
    // with why, when none does. client: who is asking ("es1wr-cli read").
    bool attach(const QStringList& sockets, const QString& client, QString* why);
    bool attached() const { return m_fd >= 0; }
    // The holder's banner, and the socket it serves.
    const HelloReply& holder() const { return m_holder; }
    const QString& socket() const { return m_socket; }

    // Sends a request with the next id (returned); none when the holder is gone.
    std::optional<int64_t> send(LineRequestBody request);
    // The next reply, waiting up to timeout (zero: only what is there); none when nothing came in time or the
    // holder went (gone() then, with why). A reply the client cannot read ends the attachment too.
    std::optional<LineReply> next(std::chrono::milliseconds timeout);
    bool gone() const { return m_gone; }
    const QString& whyGone() const { return m_why; }
    // The socket, for a poll() beside other descriptors.
    int fd() const { return m_fd; }

private:
    void close(const QString& why);
    // Reads what the socket holds into m_buffer; false when the holder went.
    bool fill(std::chrono::milliseconds timeout);
    std::optional<LineReply> takeLine();

    int m_fd = -1;
    QString m_socket;
    HelloReply m_holder;
    QByteArray m_buffer;
    int64_t m_ids = 0;
    bool m_gone = false;
    QString m_why;
};

} // namespace es1wr
