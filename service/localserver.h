// A local stream socket that serves a held line to attached programs: lines of text in and out, on a thread of its
// own, with a bounded queue for every client.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "service/peercredentials.h"
#include "service/socketpath.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace es1wr {

// Knows nothing of what the lines say. The holder of a line listens on the line's socket; every client is checked
// against a policy by the kernel's word on who it is, hands in newline-ended lines and is sent lines from any thread.
// A client never holds the line: one that takes its lines slower than they come is dropped, never waited for.
//
// The callbacks run on the server's thread and must not block (hand work to another thread); they may call send()
// and close(), never stop(). Set them before listen().
class LocalServer {
public:
    using ClientId = uint64_t;

    enum class ListenStatus { Listening, HeldByOther, Failed };
    enum class Refusal { NotAllowed, TooManyClients };
    enum class Gone { HungUp, Closed, TooLong, Overflow, Stalled, Failed };

    static constexpr int kMaxClients = 128;
    static constexpr size_t kMaxLine = 64 * 1024; // a line in, without its newline
    static constexpr size_t kMaxQueue = 256 * 1024;
    static constexpr std::chrono::milliseconds kStallTimeout{30000};

    using Policy = std::function<bool(const PeerCredentials&)>;
    using ConnectedHandler = std::function<void(ClientId, const PeerCredentials&)>;
    using LineHandler = std::function<void(ClientId, const PeerCredentials&, QByteArrayView line)>;
    using GoneHandler = std::function<void(ClientId, Gone)>;
    // The last line a client is sent before it is closed: for a line over the limit, and for a refusal.
    using TooLongLine = std::function<QByteArray(ClientId, const PeerCredentials&)>;
    using RefusalLine = std::function<QByteArray(Refusal, const PeerCredentials&)>;

    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Who may attach; by default this user, root and, in the service's scope, the socket's group.
    void setPolicy(Policy policy);
    void setConnectedHandler(ConnectedHandler handler);
    void setLineHandler(LineHandler handler);
    void setGoneHandler(GoneHandler handler);
    void setTooLongLine(TooLongLine line);
    void setRefusalLine(RefusalLine line);
    // How long a client may take nothing while lines wait for it (kStallTimeout; shorter in tests).
    void setStallTimeout(std::chrono::milliseconds timeout);

    // Serves on path with the scope's mode. A socket left there by a holder that died is replaced; one that answers
    // belongs to a live holder and is left alone (HeldByOther, errorString() says whose).
    ListenStatus listen(const QString& path, SocketPath::Scope scope);
    // Closes every client and removes the socket file if it is still ours.
    void stop();
    bool isListening() const;
    QString errorString() const;
    QString path() const;

    // Queues a line (its newline is added) for a client, from any thread, without waiting: false when the client is
    // gone or the line is not one line. A client whose queue would go over kMaxQueue is dropped.
    bool send(ClientId client, QByteArrayView line);
    // The same line to every client attached; how many it was queued for.
    int broadcast(QByteArrayView line);
    // Closes a client once it has taken what is queued for it (or it stalls), from any thread.
    void close(ClientId client);
    int clientCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace es1wr
