// The window's side of a line another program of ours holds.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/attachedline.h"

#include "service/lineclient.h"
#include "service/servicelog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace es1wr {

namespace {
// How long a holder that took the connection may take to say what line it serves.
constexpr std::chrono::milliseconds kDescribeWait{2000};
} // namespace

// Takes over the cycles that another process polls from a line and passes them to this program's
// sink, with threshold writes going the other way. start() launches one thread, which attaches,
// asks what line is served, compares it with the wanted settings, and then either watches the
// board or keeps a refusal and stays connected. From then on replies go through take(), which
// hands cycles to deliver() and turns errors into signals. Other threads reach this one through
// the mutex-guarded queue, the stop flag and the eventfd that wakes its poll().
AttachedLine::AttachedLine(Setup setup, CycleSink& sink, std::shared_ptr<NamesSource> names, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_sink(sink), m_names(std::move(names)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AttachedLine::~AttachedLine() {
    // Set before the eventfd is written, so that the thread woken by the write finds the flag true
    // in wait() and leaves run().
    m_stop = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join: until run() returns, the thread polls and reads this descriptor, and a
    // closed number could be given to another file.
    if (m_wake >= 0)
        ::close(m_wake);
}

void AttachedLine::start() {
    // The thread stays joinable after run() has returned, so a second start() does nothing: one
    // object attaches once.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

QString AttachedLine::holder() const {
    std::lock_guard lock(m_mutex);
    return m_holder;
}

void AttachedLine::requestThresholds(const ThresholdRequest& request) {
    {
        // The lock covers the push only and is released before the wake, so the woken thread need
        // not wait for this one. Two requests before the thread wakes make the counter 2; one read
        // sets it back to 0, and sendRequests() takes both from the queue.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

QString AttachedLine::mismatch(const QString& holder, const DescribeReply& line, const LinkSettings& wanted,
                               const std::array<QString, 3>& modeNames) {
    // Each difference adds to both lists. With 9600 baud held where 19200 is wanted, and another
    // mode M, the text becomes "held by X at 9600 baud, in the mode M: choose 9600 baud and M to
    // attach". The boards are not compared here: a holder that will not poll ours says so in its
    // answer to the watch.
    QStringList held;
    QStringList choose;
    if (line.baud != wanted.baud) {
        held << QStringLiteral("at %1 baud").arg(baudRate(line.baud));
        choose << QStringLiteral("%1 baud").arg(baudRate(line.baud));
    }
    if (line.mode != wanted.mode) {
        // The name is found by the mode's code, which must stay within the array's 0 to 2.
        const QString name = modeNames[static_cast<size_t>(code(line.mode))];
        held << QStringLiteral("in the mode %1").arg(name);
        choose << name;
    }
    if (held.isEmpty())
        return {};
    return QStringLiteral("held by %1 %2: choose %3 to attach")
        .arg(holder, held.join(QStringLiteral(", ")), choose.join(QStringLiteral(" and ")));
}

BoardId AttachedLine::board() const {
    return BoardId::of(m_setup.settings, m_setup.device);
}

bool AttachedLine::wait(int fd, std::chrono::milliseconds timeout) {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int timeoutMs = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    while (::poll(p, 2, timeoutMs) < 0 && errno == EINTR) {
    }
    // Reading sets the counter back to 0. Left unread, it would keep the eventfd readable and each
    // later poll() would return at once.
    if (p[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
    }
    // True after a timeout too, so the caller keeps its own deadline.
    return !m_stop;
}

void AttachedLine::run() {
    m_client = std::make_unique<LineClient>();
    LineClient& client = *m_client;
    QString why;
    if (!client.attach(m_setup.sockets, m_setup.client, &why)) {
        // attach() does not look at m_stop, so it is checked here: a failure while the object is
        // being destroyed is not announced.
        if (!m_stop)
            emit ended(why, false);
        return;
    }
    const QString holder = QStringLiteral("%1 (pid %2)").arg(client.holder().program).arg(client.holder().pid);
    {
        std::lock_guard lock(m_mutex);
        m_holder = holder;
    }

    // What line the holder serves, and how: the window takes its cycles only where they are the window's own.
    const std::optional<int64_t> describeId = client.send(DescribeRequest{});
    std::optional<DescribeReply> line;
    const auto until = std::chrono::steady_clock::now() + kDescribeWait;
    while (describeId && !line && !client.gone()) {
        // Worked out anew on each pass from a fixed end, so wakes and other replies do not
        // lengthen the wait. Rounded up, so that 0.4 ms left counts as 1 ms and not as time over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds{0})
            break;
        if (!wait(client.fd(), left))
            return;
        // Taken until none is left: replies already in the client's buffer no longer make the
        // socket readable, so poll() would not report them.
        while (const std::optional<LineReply> reply = client.next(std::chrono::milliseconds{0}))
            if (const auto* d = std::get_if<DescribeReply>(&reply->body); d && reply->id == describeId)
                line = *d;
    }
    if (!line) {
        if (!m_stop)
            emit ended(QStringLiteral("%1 did not say what line it serves%2")
                           .arg(holder, client.gone() ? QStringLiteral(": ") + client.whyGone() : QString()),
                       false);
        return;
    }

    // Kept for the rest of the attachment: while it is not empty, deliver() passes no cycle on and
    // sendRequests() answers each request with a refusal.
    m_refusal = mismatch(holder, *line, m_setup.settings, m_setup.modeNames);
    if (m_refusal.isEmpty()) {
        // The window's board at the window's rhythm; the last cycle the holder has of it first, so that the panels
        // fill at once.
        WatchRequest watch;
        watch.boards = {board().address};
        // intervalMs stays unset, as a watch takes one of the two at most.
        watch.pauseMs = m_setup.pause.count();
        // Kept so that take() can tell an error about this watch from one about a write.
        m_watchId = client.send(watch);
        qCInfo(lcService).noquote() << QStringLiteral("%1 is held by %2: attached to it").arg(m_setup.device, holder);
        emit attached(holder);
    } else {
        qCInfo(lcService).noquote() << m_setup.device + QStringLiteral(" is ") + m_refusal;
        emit mismatched(m_refusal);
    }

    while (wait(client.fd(), std::chrono::milliseconds{-1})) {
        sendRequests();
        while (const std::optional<LineReply> reply = client.next(std::chrono::milliseconds{0}))
            take(*reply);
        // Looked at after the replies are drained, so that a write settled by the last lines read
        // is no longer pending. It also catches a send that failed in sendRequests().
        if (client.gone()) {
            // A write under way when the holder went: what became of it is not known here.
            for (const auto& [id, channel] : m_pendingWrites)
                emit writeRefused(channel, QStringLiteral("%1, which held the line, went before it said what became "
                                                          "of the write: the thresholds shown are the sensor's")
                                               .arg(holder));
            m_pendingWrites.clear();
            emit ended(client.whyGone(), true);
            return;
        }
    }
}

void AttachedLine::sendRequests() {
    std::vector<ThresholdRequest> requests;
    {
        std::lock_guard lock(m_mutex);
        // The queue is emptied in one swap under the lock; the sends, which may block, run without
        // it, so requestThresholds() is not held up by the socket.
        requests.swap(m_requests);
    }
    for (const ThresholdRequest& request : requests) {
        if (!m_refusal.isEmpty()) {
            emit writeRefused(request.channel, QStringLiteral("nothing written: the line is ") + m_refusal);
            continue;
        }
        if (const std::optional<int64_t> id = m_client->send(SetRequest::of(board().address, request)))
            m_pendingWrites[*id] = request.channel;
    }
}

void AttachedLine::take(const LineReply& reply) {
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, CycleReply>) {
                deliver(body.cycle);
            } else if constexpr (std::is_same_v<T, SnapshotReply>) {
                for (const CycleResult& cycle : body.cycles)
                    deliver(cycle);
            } else if constexpr (std::is_same_v<T, ThresholdReply>) {
                // Only the address is compared, since the holder may name the same board by
                // another port; the sink gets the window's own name for it.
                if (body.board.address == board().address)
                    m_sink.thresholdResult(board(), body.result);
            } else if constexpr (std::is_same_v<T, SetDoneReply>) {
                // Told already: the cycle that settled the write (or the threshold line) came first.
                if (reply.id)
                    m_pendingWrites.erase(*reply.id);
            } else if constexpr (std::is_same_v<T, ErrorReply>) {
                const auto write = reply.id ? m_pendingWrites.find(*reply.id) : m_pendingWrites.end();
                if (write != m_pendingWrites.end()) {
                    const QString holder = this->holder();
                    emit writeRefused(
                        write->second,
                        body.code == ErrorReply::Code::Forbidden
                            ? QStringLiteral("nothing written: %1 holds the line and takes no threshold writes from "
                                             "other programs; start it with --allow-attached-set (the service: "
                                             "allow-attached-set in its configuration), or end it and this window "
                                             "polls the line itself")
                                  .arg(holder)
                            : QStringLiteral("nothing written: %1, which holds the line, refused the write: %2")
                                  .arg(holder, body.text));
                    // Erased after the signal, which still reads the channel through the iterator.
                    m_pendingWrites.erase(write);
                } else if (reply.id && reply.id == m_watchId) {
                    m_refusal =
                        QStringLiteral("held by %1, which will not poll the board: %2").arg(holder(), body.text);
                    emit mismatched(m_refusal);
                }
            }
            // Events: the window's own detector makes them from the cycles, as on the line.
        },
        reply.body);
}

// Takes a copy, because the port and names are rewritten in it before the sink sees it.
void AttachedLine::deliver(CycleResult cycle) {
    if (!m_refusal.isEmpty() || cycle.id.address != board().address)
        return;
    // As the window's own line would have it: its port and device, its names.
    const int32_t port = m_setup.settings.port;
    cycle.id = board();
    cycle.link.port = port;
    cycle.board.link.port = port;
    cycle.linkStatus.port = port;
    // Each reading carries its own port beside those of the cycle; empty slots are left alone.
    for (auto& reading : cycle.readings)
        if (reading)
            reading->link.port = port;
    // After the identity is rewritten, so that the names are applied to the window's board and not
    // to the holder's.
    if (m_names)
        m_names->current()->apply(cycle);
    m_sink.cycle(cycle);
}

} // namespace es1wr
