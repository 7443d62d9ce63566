// The holder's side of a line's local socket: the line a program of ours polls, served to the other programs of ours
// that attach to it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardread.h"
#include "monitor/cyclesink.h"
#include "monitor/linemonitor.h"
#include "service/linemessage.h"
#include "service/localserver.h"
#include "service/socketpath.h"

#include <QMetaObject>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace es1wr {

// A sink of the line (every cycle and threshold result) and of its companions (events), and the server of the
// line's socket. Each request of a client is turned into what the line's face offers: a watch into a consumer at
// the client's rate (or the holder's own cycles), a read into a BoardRead, a scan into the monitor's scan, a write
// into a threshold request whose result comes back to the client alone. Nothing here waits for a client or for the
// line: replies are queued on the server, which drops a client that does not take them.
class LineService : public CycleSink {
public:
    struct Options {
        QString program; // who holds the line: "es1wr-cli watch", "es1wr"
        SocketPath::Scope scope = SocketPath::Scope::User;
        SocketPath paths;                    // the folders (tests give their own)
        bool writes = false;                 // attached programs may write thresholds
        std::chrono::milliseconds period{0}; // the holder's own cycle period, for describe
    };

    LineService(LineMonitor& monitor, Options options);
    ~LineService() override;
    LineService(const LineService&) = delete;
    LineService& operator=(const LineService&) = delete;

    // Serves the line of the device (as the link library reports it for the monitor's port). False, with why, when
    // there is no socket for it (no folder, or a live holder serves it already): the holder goes on without one.
    bool start(const QString& device, QString* why);
    void stop();
    QString path() const { return m_server.path(); }
    int clientCount() const { return m_server.clientCount(); }

    // The line's thread. As a sink of the line, for every cycle of it (the holder's and those its clients asked
    // for); the events come from the holder's companions through eventSink(), which passes on nothing else.
    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;
    void sensorEvents(const std::vector<SensorEvent>& events) override;

    CycleSink& eventSink() { return m_eventSink; }

private:
    struct EventSink : CycleSink {
        explicit EventSink(LineService& service) : to(service) {}
        void cycle(const CycleResult&) override {}
        void sensorEvents(const std::vector<SensorEvent>& events) override { to.sensorEvents(events); }
        LineService& to;
    };
    struct PendingSet {
        std::optional<int64_t> id;
        int32_t board = 0;
        int channel = 0;
    };
    struct Client {
        PeerCredentials peer;
        bool greeted = false;
        std::set<int32_t> watched; // the boards a watch asked for
        quint64 consumer = 0;      // of a watch at its own rate
        std::unique_ptr<BoardRead> read;
        std::optional<int64_t> readId;
        std::vector<PendingSet> sets;
    };

    // The server's thread.
    void onLine(LocalServer::ClientId client, const PeerCredentials& peer, QByteArrayView line);
    void onGone(LocalServer::ClientId client);
    void answer(LocalServer::ClientId client, std::optional<int64_t> id, LineReplyBody body);
    void error(LocalServer::ClientId client, std::optional<int64_t> id, ErrorReply::Code code, const QString& text);
    // Each request, under m_mutex.
    void watchLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId,
                     const WatchRequest& watch);
    void unwatchLocked(Client& client);
    void readLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId,
                    const ReadRequest& read);
    void scanLocked(LocalServer::ClientId id, std::optional<int64_t> requestId, const ScanRequest& scan);
    void setLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId, const SetRequest& set);
    DescribeReply describe() const;
    // The boards of the line this monitor may be asked for: on a bus any address, point to point the board alone.
    bool validBoards(const std::vector<int32_t>& boards, QString* why) const;
    // A scan's news for the client that asked for it; the line's thread.
    void toScanner(quint64 scan, LineReplyBody body, bool last);

    LineMonitor& m_monitor;
    Options m_options;
    LocalServer m_server;
    EventSink m_eventSink{*this};
    std::vector<QMetaObject::Connection> m_connections;

    mutable std::mutex m_mutex; // guards what follows
    std::map<LocalServer::ClientId, Client> m_clients;
    std::map<int32_t, CycleResult> m_last; // each board's last cycle, for a watch's snapshot
    struct Scanner {
        LocalServer::ClientId client = 0;
        std::optional<int64_t> id;
    };
    std::map<quint64, Scanner> m_scans;
};

} // namespace es1wr
