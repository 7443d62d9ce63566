// The holder's side of a line's local socket.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/lineservice.h"

#include "es1wr/version.h"
#include "monitor/outsidetext.h"
#include "service/lineprotocol.h"
#include "service/servicelog.h"

#include <unistd.h>

#include <algorithm>

namespace es1wr {

namespace {
// encode() returns the line with its newline, but LocalServer::send() refuses a line that holds
// one and queue() appends its own. With the newline left on, no reply would go out.
QByteArray lineOf(const LineReply& reply) {
    QByteArray line = LineProtocol::encode(reply);
    line.chop(1); // the server ends each line itself
    return line;
}

// Used where no request was decoded, so the error carries no id.
QByteArray errorLine(ErrorReply::Code code, const QString& text) {
    return lineOf(LineReply{std::nullopt, ErrorReply{code, text}});
}
} // namespace

// The handlers are set here, before start() can create the server's thread, because that thread
// reads them without a lock. Client handlers run on the server's thread and the scan slots on the
// thread that emits, so the two sides meet only in state under m_mutex and in the server's own
// queue.
LineService::LineService(LineMonitor& monitor, Options options) : m_monitor(monitor), m_options(std::move(options)) {
    m_server.setConnectedHandler([this](LocalServer::ClientId client, const PeerCredentials& peer) {
        {
            std::lock_guard lock(m_mutex);
            m_clients[client].peer = peer;
        }
        // This greeting goes out unasked and so without an id. It tells the client the protocol,
        // but greeted stays false: requests are taken only after the client has sent a hello of
        // its own.
        answer(client, std::nullopt,
               HelloReply{LineProtocol::kVersion, m_options.program, ::getpid(), QStringLiteral(ES1WR_VERSION)});
    });
    m_server.setLineHandler([this](LocalServer::ClientId client, const PeerCredentials& peer, QByteArrayView line) {
        onLine(client, peer, line);
    });
    m_server.setGoneHandler([this](LocalServer::ClientId client, LocalServer::Gone) { onGone(client); });
    // The server queues this as the client's last line, stops reading from it and closes the
    // connection once the line is taken.
    m_server.setTooLongLine([](LocalServer::ClientId, const PeerCredentials&) {
        return errorLine(
            ErrorReply::Code::TooLong,
            QStringLiteral("a request is one line of at most %1 bytes").arg(LineProtocol::kMaxRequestLength));
    });
    // A refused connection never becomes a client: the server writes this line straight to the
    // socket and closes it. Neither the connected nor the gone handler runs, so m_clients holds no
    // entry for it.
    m_server.setRefusalLine([](LocalServer::Refusal refusal, const PeerCredentials&) {
        return refusal == LocalServer::Refusal::TooManyClients
                   ? errorLine(ErrorReply::Code::Busy, QStringLiteral("the line has as many attached programs as it "
                                                                      "serves"))
                   : errorLine(ErrorReply::Code::Forbidden,
                               QStringLiteral("this line is served to the users who may open it"));
    });
    // The monitor's scans, on the line's thread, to the client that asked.
    m_connections.push_back(QObject::connect(&m_monitor, &LineMonitor::scanProgress,
                                             [this](quint64 scan, int asked, int total, int32_t address) {
                                                 toScanner(scan, ScanProgressReply{asked, total, address}, false);
                                             }));
    m_connections.push_back(
        QObject::connect(&m_monitor, &LineMonitor::scanFound, [this](quint64 scan, const CycleResult& board) {
            toScanner(scan, ScanFoundReply{board}, false);
        }));
    // The end of a scan is the one piece of news sent with last set, which removes the scan's
    // entry and lets the next scan request in.
    m_connections.push_back(
        QObject::connect(&m_monitor, &LineMonitor::scanFinished,
                         [this](quint64 scan, const QString& why) { toScanner(scan, ScanDoneReply{why}, true); }));
}

// The slots capture this and have no receiver object whose end would disconnect them, so it is
// done by hand. A signal that arrives between stop() and the disconnect finds m_scans empty and is
// ignored.
LineService::~LineService() {
    stop();
    for (const auto& c : m_connections)
        QObject::disconnect(c);
}

bool LineService::start(const QString& device, QString* why) {
    const std::optional<QString> path = m_options.paths.serveAt(device, m_options.scope, why);
    if (!path)
        return false;
    switch (m_server.listen(*path, m_options.scope)) {
    case LocalServer::ListenStatus::Listening:
        return true;
    case LocalServer::ListenStatus::HeldByOther:
    case LocalServer::ListenStatus::Failed:
        break;
    }
    // Only a failure of listen() is told from here; when no path was found, serveAt() was handed
    // why itself.
    if (why)
        *why = m_server.errorString();
    return false;
}

void LineService::stop() {
    // First, and without m_mutex: stop() joins the server's thread, which may be inside onLine()
    // or onGone() waiting for that mutex. Afterwards no request can add a client, a scan or a
    // consumer behind the cleanup below.
    m_server.stop();
    std::map<LocalServer::ClientId, Client> clients;
    {
        std::lock_guard lock(m_mutex);
        // The server closes its clients at a stop without calling the gone handler, so what
        // onGone() does for one client is done here for all. The swap takes them out under the
        // lock, while their consumers and reads end after it is released. A second stop() finds
        // everything empty.
        clients.swap(m_clients);
        m_last.clear(); // of the line it served: the next may be another
        for (const auto& [scan, scanner] : m_scans)
            m_monitor.stopScan(scan);
        m_scans.clear();
    }
    for (auto& [id, client] : clients)
        if (client.consumer != 0)
            m_monitor.removeConsumer(client.consumer);
}

// Called from the server's thread and from the line's, with or without m_mutex, since send() has a
// lock of its own. A reply to a client that has gone is dropped: send() returns false and onGone()
// does the cleanup. A body sent without an id is news, not the answer to a request.
void LineService::answer(LocalServer::ClientId client, std::optional<int64_t> id, LineReplyBody body) {
    m_server.send(client, lineOf(LineReply{id, std::move(body)}));
}

void LineService::error(LocalServer::ClientId client, std::optional<int64_t> id, ErrorReply::Code code,
                        const QString& text) {
    answer(client, id, ErrorReply{code, text});
}

void LineService::onLine(LocalServer::ClientId id, const PeerCredentials& peer, QByteArrayView line) {
    const LineDecoded<LineRequest> decoded = LineProtocol::decodeRequest(line);
    // A line that cannot be decoded is answered before the greeting is looked at, with the id if
    // one could be read. The connection stays open.
    if (!decoded) {
        error(id, decoded.id, decoded.error.code, decoded.error.text);
        return;
    }
    const LineRequest& request = *decoded.message;
    // Held to the end of the request, so the handlers may change the client in place, and cycle(),
    // thresholdResult() and toScanner() see a request either not begun or complete.
    std::lock_guard lock(m_mutex);
    Client& client = m_clients[id];
    client.peer = peer;
    if (const auto* hello = std::get_if<HelloRequest>(&request.body)) {
        // A client that says 2 to a holder of protocol 1 gets the error and may say hello again on
        // the same connection. The return comes before greeted is touched, so one greeted earlier
        // stays so.
        if (hello->protocol != LineProtocol::kVersion) {
            error(id, request.id, ErrorReply::Code::UnsupportedProtocol,
                  QStringLiteral("this holder speaks protocol %1, not %2")
                      .arg(LineProtocol::kVersion)
                      .arg(hello->protocol));
            return;
        }
        client.greeted = true;
        answer(id, request.id,
               HelloReply{LineProtocol::kVersion, m_options.program, ::getpid(), QStringLiteral(ES1WR_VERSION)});
        return;
    }
    if (!client.greeted) {
        error(id, request.id, ErrorReply::Code::BadRequest, QStringLiteral("say hello first, with your protocol"));
        return;
    }
    // Hello was dealt with above and matches no branch here. A request type added without a branch
    // would still compile and be passed over without an answer. Unwatch sends no answer either.
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, DescribeRequest>)
                answer(id, request.id, describe());
            else if constexpr (std::is_same_v<T, WatchRequest>)
                watchLocked(id, client, request.id, body);
            else if constexpr (std::is_same_v<T, UnwatchRequest>)
                unwatchLocked(client);
            else if constexpr (std::is_same_v<T, ReadRequest>)
                readLocked(id, client, request.id, body);
            else if constexpr (std::is_same_v<T, ScanRequest>)
                scanLocked(id, request.id, body);
            else if constexpr (std::is_same_v<T, SetRequest>)
                setLocked(id, client, request.id, body);
        },
        request.body);
}

void LineService::onGone(LocalServer::ClientId id) {
    std::unique_ptr<BoardRead> read;
    quint64 consumer = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        read = std::move(it->second.read);
        consumer = it->second.consumer;
        m_clients.erase(it);
        // The scan of a client that left is stopped and its entry erased, since scanLocked()
        // refuses everyone while an entry remains. News of it that still arrives finds no entry in
        // toScanner().
        for (auto scan = m_scans.begin(); scan != m_scans.end();) {
            if (scan->second.client != id) {
                ++scan;
                continue;
            }
            m_monitor.stopScan(scan->first);
            scan = m_scans.erase(scan);
        }
    }
    if (consumer != 0)
        m_monitor.removeConsumer(consumer);
    // read ends here, outside the lock: its last result may be on its way on the line's thread.
}

DescribeReply LineService::describe() const {
    const LinkSettings s = m_monitor.settings();
    DescribeReply d;
    d.port = s.port;
    d.device = m_monitor.portStatus(s.port).device;
    d.baud = s.baud;
    d.mode = s.mode;
    for (const BoardId& board : m_monitor.boards())
        d.boards.push_back(board.address);
    // The holder's own period as set in Options; rates that clients' watches add do not show in
    // it.
    d.periodMs = m_options.period.count();
    // The same flag setLocked() checks, so a client can learn beforehand whether its writes would
    // be refused.
    d.writes = m_options.writes;
    return d;
}

// Stops at the first board that does not fit and names it: point to point, {0} passes and {0, 3}
// is refused for the 3. An empty list passes the loop but is refused after it. Here why must not
// be null, unlike in start().
bool LineService::validBoards(const std::vector<int32_t>& boards, QString* why) const {
    const bool bus = m_monitor.settings().masterSlave();
    for (int32_t b : boards) {
        if (bus ? LinkSettings::validAddress(b) : b == 0)
            continue;
        *why = bus ? QStringLiteral("%1 is no address on this bus (128..255)").arg(b)
                   : QStringLiteral("this line is point to point: its board is 0, not %1").arg(b);
        return false;
    }
    if (boards.empty())
        *why = QStringLiteral("name the boards");
    return !boards.empty();
}

void LineService::watchLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId,
                              const WatchRequest& watch) {
    QString why;
    if (!validBoards(watch.boards, &why)) {
        error(id, requestId, ErrorReply::Code::BadRequest, why);
        return;
    }
    // Only after the check, so a refused watch leaves the earlier one running. A watch replaces
    // the last and does not add to it: {128, 129} followed by {130} leaves 130 alone.
    unwatchLocked(client);
    // This set is the filter for cycles, threshold results and events. An interval wins over a
    // pause if both are given; with neither, consumer stays 0 and the client sees the cycles the
    // line runs anyway.
    client.watched = std::set<int32_t>(watch.boards.begin(), watch.boards.end());
    // A rate of its own: the boards join the line's rotation at it for as long as the client watches.
    if (watch.intervalMs)
        client.consumer =
            m_monitor.addConsumer(watch.boards, LineMonitor::Rate{std::chrono::milliseconds(*watch.intervalMs), true});
    else if (watch.pauseMs) // the window's rhythm: from the end of one of the client's sweeps to the next
        client.consumer =
            m_monitor.addConsumer(watch.boards, LineMonitor::Rate{std::chrono::milliseconds(*watch.pauseMs), false});
    // No snapshot is sent then, nor any other answer to the request.
    if (watch.fromStart)
        return;
    // Boards without a cycle so far are left out, so the snapshot may be empty. As cycle() needs
    // m_mutex too, the snapshot is queued ahead of the next cycle it passes on.
    SnapshotReply snapshot;
    for (int32_t b : watch.boards)
        if (const auto it = m_last.find(b); it != m_last.end())
            snapshot.cycles.push_back(it->second);
    answer(id, requestId, std::move(snapshot));
}

void LineService::unwatchLocked(Client& client) {
    client.watched.clear();
    // The id is set to 0 as it is handed over, so a later unwatch, onGone() or stop() does not
    // remove the same consumer again. Reads and pending writes of the client go on.
    if (client.consumer != 0)
        m_monitor.removeConsumer(std::exchange(client.consumer, 0));
}

void LineService::readLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId,
                             const ReadRequest& read) {
    QString why;
    if (!validBoards(read.boards, &why)) {
        error(id, requestId, ErrorReply::Code::BadRequest, why);
        return;
    }
    // A new read of the client ends the one it may have under way.
    client.read =
        std::make_unique<BoardRead>(m_monitor, read.boards, [this, id, requestId](std::vector<CycleResult> results) {
            // The callback keeps the ids by value and no reference to the Client, so it needs
            // neither m_mutex nor the entry in m_clients.
            answer(id, requestId, ReadReply{std::move(results)});
        });
}

void LineService::scanLocked(LocalServer::ClientId id, std::optional<int64_t> requestId, const ScanRequest& scan) {
    // One scan at a time: a second would end the first (the line's scan driver runs one).
    if (!m_scans.empty()) {
        error(id, requestId, ErrorReply::Code::Busy, QStringLiteral("another program's scan of this bus is under way"));
        return;
    }
    const quint64 started = m_monitor.startScan(scan.addresses);
    // News of the scan cannot overtake this entry: toScanner() waits for m_mutex, which the caller
    // holds from before startScan().
    m_scans[started] = Scanner{id, requestId};
}

void LineService::toScanner(quint64 scan, LineReplyBody body, bool last) {
    std::lock_guard lock(m_mutex);
    const auto it = m_scans.find(scan);
    // A scan that no client asked for, or whose client has gone, has no entry and its news goes
    // nowhere.
    if (it == m_scans.end())
        return;
    answer(it->second.client, it->second.id, std::move(body));
    if (last)
        m_scans.erase(it);
}

void LineService::setLocked(LocalServer::ClientId id, Client& client, std::optional<int64_t> requestId,
                            const SetRequest& set) {
    if (!m_options.writes) {
        error(id, requestId, ErrorReply::Code::Forbidden,
              QStringLiteral("%1 takes no threshold writes from attached programs (it was not started to allow them)")
                  .arg(m_options.program));
        return;
    }
    QString why;
    if (!validBoards({set.board}, &why)) {
        error(id, requestId, ErrorReply::Code::BadRequest, why);
        return;
    }
    // A copy of the line's settings with the address replaced gives the id of the board asked for,
    // on a bus and point to point alike.
    LinkSettings s = m_monitor.settings();
    s.slaveAddress = set.board;
    const BoardId board = BoardId::of(s);
    const auto value = [](std::optional<int32_t> v) { return v ? QString::number(*v) : QStringLiteral("kept"); };
    // Every write that reaches the line is told with who asked for it, also where the service's notes are not.
    qCWarning(lcService).noquote() << QStringLiteral("%1, channel %2: TH %3, TL %4 asked for by uid %5, pid %6")
                                          .arg(board.name())
                                          .arg(set.channel + 1)
                                          .arg(value(set.th), value(set.tl))
                                          .arg(client.peer.uid)
                                          .arg(client.peer.pid);
    ThresholdRequest request;
    request.channel = set.channel;
    // A threshold left out becomes 0 only to fill its place, and its keep flag says so: th 30
    // without tl gives {30, 0} with keepTh false and keepTl true.
    request.thresholds = {static_cast<int8_t>(set.th.value_or(0)), static_cast<int8_t>(set.tl.value_or(0))};
    request.keepTh = !set.th;
    request.keepTl = !set.tl;
    request.basedOn = set.basedOn;
    // Remembered under m_mutex before the request goes out, so a result on the line's thread finds
    // it. cycle() or thresholdResult(), whichever brings the result first, answers and erases it.
    client.sets.push_back(PendingSet{requestId, set.board, set.channel});
    m_monitor.requestThresholds(board, request);
}

void LineService::cycle(const CycleResult& result) {
    std::lock_guard lock(m_mutex);
    const int32_t board = result.id.address;
    // Kept for every board, watched or not, so that a later watch can start with it.
    m_last[board] = result;
    QByteArray line; // written once for all the clients that watch the board
    for (auto& [id, client] : m_clients) {
        if (client.watched.count(board) > 0) {
            if (line.isEmpty())
                line = lineOf(LineReply{std::nullopt, CycleReply{result}});
            m_server.send(id, line);
        }
        // Looked at for every client, as a write needs no watch. A cycle of the board settles a
        // write when it carries a result for that channel; otherwise the entry waits on.
        for (auto it = client.sets.begin(); it != client.sets.end();) {
            const auto settled = it->board == board ? result.threshold(it->channel) : std::nullopt;
            if (!settled) {
                ++it;
                continue;
            }
            answer(id, it->id, SetDoneReply{*settled});
            it = client.sets.erase(it);
        }
    }
}

// Watchers of the board are told without an id, and whoever has a write pending for that board and
// channel gets the answer to its request. A client that is both receives two lines.
void LineService::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, client] : m_clients) {
        if (client.watched.count(board.address) > 0)
            answer(id, std::nullopt, ThresholdReply{board, result});
        for (auto it = client.sets.begin(); it != client.sets.end();) {
            if (it->board != board.address || it->channel != result.channel) {
                ++it;
                continue;
            }
            answer(id, it->id, SetDoneReply{result});
            it = client.sets.erase(it);
        }
    }
}

void LineService::sensorEvents(const std::vector<SensorEvent>& events) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, client] : m_clients) {
        EventsReply mine;
        for (const SensorEvent& e : events)
            if (client.watched.count(e.board.address) > 0)
                mine.events.push_back(e);
        // Each client gets one reply with the events of its boards, in their order: of events from
        // 128, 129 and 128, a watcher of 128 gets two. Without a match nothing is sent.
        if (!mine.events.empty())
            answer(id, std::nullopt, std::move(mine));
    }
}

} // namespace es1wr
