// A local stream socket that serves a held line to attached programs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/localserver.h"

#include "monitor/logthrottle.h"
#include "service/servicelog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// One thread with an epoll loop, woken by an eventfd when another thread queued lines: senders only append to a
// queue under a short lock and never touch a socket, so the line's poll thread cannot wait on a client. A QThread
// with socket notifiers would need an event loop and a queued call per send for the same.

namespace es1wr {

namespace {

using Clock = std::chrono::steady_clock;

// What the kernel holds for a client besides our queue: a small buffer keeps the queue we count the one that
// matters.
constexpr int kSocketBuffer = 64 * 1024;
// While a client's answers wait beyond this, it is not read: it asks faster than it takes.
constexpr size_t kReadPauseQueue = LocalServer::kMaxLine;
constexpr std::chrono::milliseconds kTick{1000};
// After accept() failed for want of descriptors, the listening socket rests this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptRest{1000};
constexpr int kListenBacklog = 64;
constexpr int kRefusalBurst = 5;
constexpr std::chrono::seconds kRefusalInterval{10};
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

const char* goneText(LocalServer::Gone gone) {
    switch (gone) {
    case LocalServer::Gone::HungUp:
        return "hung up";
    case LocalServer::Gone::Closed:
        return "closed";
    case LocalServer::Gone::TooLong:
        return "sent a line over the limit";
    case LocalServer::Gone::Overflow:
        return "its queue would overflow";
    case LocalServer::Gone::Stalled:
        return "took nothing while lines waited";
    case LocalServer::Gone::Failed:
        return "failed";
    }
    return "";
}

PeerCredentials peerOf(int fd) {
    PeerCredentials peer;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) {
        peer.uid = cred.uid;
        peer.gid = cred.gid;
        peer.pid = cred.pid;
    }
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            peer.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE)
            break;
        groups.resize(size / sizeof(gid_t) + 1);
    }
    return peer;
}

bool fillAddress(const QString& path, sockaddr_un& address) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    return true;
}

} // namespace

struct LocalServer::Impl {
    struct Client {
        ClientId id = 0;
        int fd = -1;
        PeerCredentials peer;
        // Under the lock: what senders queued, and what of it the kernel has not taken yet.
        std::string out;
        size_t waiting = 0;
        bool dropping = false;
        Gone dropReason = Gone::Closed;
        bool closing = false;
        Clock::time_point lastTaken;
        // The server's thread only.
        std::string writing;
        size_t written = 0;
        std::string in;
        bool reading = true;
        bool ended = false; // it sent all it will
        bool readPaused = false;
        bool wantWrite = false;
        int lastOutq = 0;
        bool wroteSinceTick = false;
    };

    Policy userPolicy;
    Policy policy; // the one in force: the holder's, or the default for the scope
    ConnectedHandler connected;
    LineHandler lineHandler;
    GoneHandler goneHandler;
    TooLongLine tooLongLine;
    RefusalLine refusalLine;
    std::chrono::milliseconds stallTimeout = kStallTimeout;

    QString path;
    QString error;
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    std::thread thread;
    bool stopping = false; // under the lock
    Clock::time_point acceptRestUntil{};
    bool acceptResting = false;

    mutable std::mutex lock;
    std::map<ClientId, std::shared_ptr<Client>> clients; // changed on the server's thread only, under the lock
    std::vector<ClientId> dirty;                         // under the lock: clients with something to do
    ClientId nextId = 1;
    LogThrottle refusals{kRefusalInterval, [](const LogThrottle::Summary& summary) {
                             qCWarning(lcService).noquote() << summary.count << "more like:" << summary.last;
                         }};

    void wake() {
        const uint64_t one = 1;
        // A counter that is already set wakes the loop as well; nothing to do if this write finds it full.
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Under the lock.
    void markDirty(ClientId id) {
        const bool wasEmpty = dirty.empty();
        dirty.push_back(id);
        if (wasEmpty)
            wake();
    }

    bool queue(Client& client, QByteArrayView line) {
        if (client.dropping || client.closing)
            return false;
        const size_t size = static_cast<size_t>(line.size()) + 1;
        if (client.waiting + size > kMaxQueue) {
            client.dropping = true;
            client.dropReason = Gone::Overflow;
            markDirty(client.id);
            return false;
        }
        if (client.waiting == 0)
            client.lastTaken = Clock::now();
        client.out.append(line.data(), static_cast<size_t>(line.size()));
        client.out.push_back('\n');
        client.waiting += size;
        if (client.out.size() == size)
            markDirty(client.id);
        return true;
    }

    void setEvents(Client& client) {
        epoll_event event{};
        event.events = (client.reading && !client.readPaused ? EPOLLIN : 0u) | (client.wantWrite ? EPOLLOUT : 0u);
        event.data.u64 = client.id + 1;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, client.fd, &event);
    }

    void run();
    void accept();
    void refuse(int fd, Refusal refusal, const PeerCredentials& peer);
    void logRefusal(const PeerCredentials& peer, const QString& why);
    bool readFrom(const std::shared_ptr<Client>& client, bool hungUp = false);
    void handleLines(const std::shared_ptr<Client>& client, bool regardless);
    void flush(const std::shared_ptr<Client>& client);
    void drop(const std::shared_ptr<Client>& client, Gone reason);
    void checkStalls();
    void closeAll();
};

void LocalServer::Impl::run() {
    pthread_setname_np(pthread_self(), "es1wr-socket");
    std::vector<epoll_event> events(kMaxClients + 2);
    auto nextTick = Clock::now() + kTick;
    for (;;) {
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<long long>(0, timeout)) + 1);
        if (n < 0 && errno != EINTR) {
            qCCritical(lcService) << "the socket's loop failed:" << errnoText(errno);
            break;
        }
        std::vector<ClientId> work;
        {
            std::lock_guard guard(lock);
            if (stopping)
                break;
            work.swap(dirty);
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            if (tag == kWakeTag) {
                uint64_t count = 0;
                [[maybe_unused]] const auto r = ::read(wakeFd, &count, sizeof count);
            } else if (tag == kListenTag) {
                accept();
            }
        }
        for (int i = 0; i < n; ++i) {
            const epoll_event& event = events[static_cast<size_t>(i)];
            if (event.data.u64 <= kWakeTag)
                continue;
            std::shared_ptr<Client> client;
            {
                std::lock_guard guard(lock);
                const auto found = clients.find(event.data.u64 - 1);
                if (found == clients.end())
                    continue;
                client = found->second;
            }
            if (event.events & (EPOLLERR | EPOLLHUP)) {
                // What it sent before it hung up still counts (a one-shot command): read it all first.
                while (client->fd >= 0 && readFrom(client, true)) {
                }
                if (client->fd >= 0)
                    drop(client, Gone::HungUp);
                continue;
            }
            if (event.events & EPOLLIN)
                readFrom(client);
            if (event.events & EPOLLOUT)
                work.push_back(client->id);
        }
        for (const ClientId id : work) {
            std::shared_ptr<Client> client;
            {
                std::lock_guard guard(lock);
                const auto found = clients.find(id);
                if (found == clients.end())
                    continue;
                client = found->second;
            }
            flush(client);
        }
        if (acceptResting && Clock::now() >= acceptRestUntil) {
            acceptResting = false;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenTag;
            ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
        }
        if (Clock::now() >= nextTick) {
            checkStalls();
            refusals.tick(Clock::now());
            nextTick = Clock::now() + std::min(kTick, stallTimeout / 4 + std::chrono::milliseconds(1));
        }
    }
    closeAll();
}

void LocalServer::Impl::accept() {
    // A few at a time, so that a flood of connections does not starve the clients attached.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Once a second while it lasts, and a flood of those summed up.
                const QString line = QStringLiteral("cannot take a client now: %1").arg(errnoText(errno));
                const auto verdict = refusals.admit(QStringLiteral("accept"), 1, line, Clock::now());
                if (verdict != LogThrottle::Verdict::Hold)
                    qCWarning(lcService).noquote() << line;
                acceptResting = true;
                acceptRestUntil = Clock::now() + kAcceptRest;
                epoll_event event{};
                event.data.u64 = kListenTag;
                ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
            }
            return;
        }
        const PeerCredentials peer = peerOf(fd);
        int count = 0;
        {
            std::lock_guard guard(lock);
            count = static_cast<int>(clients.size());
        }
        if (count >= kMaxClients) {
            logRefusal(peer, QStringLiteral("%1 attached already").arg(kMaxClients));
            refuse(fd, Refusal::TooManyClients, peer);
            continue;
        }
        if (!policy(peer)) {
            logRefusal(peer, QStringLiteral("not allowed"));
            refuse(fd, Refusal::NotAllowed, peer);
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        auto client = std::make_shared<Client>();
        client->fd = fd;
        client->peer = peer;
        client->lastTaken = Clock::now();
        {
            std::lock_guard guard(lock);
            client->id = nextId++;
            clients.emplace(client->id, client);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = client->id + 1;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
        qCDebug(lcService).nospace() << "client " << client->id << " attached (uid " << peer.uid << ", pid " << peer.pid
                                     << ")";
        if (connected)
            connected(client->id, peer);
    }
}

void LocalServer::Impl::logRefusal(const PeerCredentials& peer, const QString& why) {
    // Anyone may knock as often as they like: a flood of refusals is summed up, not logged line by line.
    const QString line = QStringLiteral("refused a client (uid %1, pid %2): %3").arg(peer.uid).arg(peer.pid).arg(why);
    const auto verdict = refusals.admit(QStringLiteral("uid %1").arg(peer.uid), kRefusalBurst, line, Clock::now());
    if (verdict == LogThrottle::Verdict::Log)
        qCWarning(lcService).noquote() << line;
    else if (verdict == LogThrottle::Verdict::FloodStart)
        qCWarning(lcService).noquote() << line << "- more refusals of this user are summed up every"
                                       << kRefusalInterval.count() << "s";
}

void LocalServer::Impl::refuse(int fd, Refusal refusal, const PeerCredentials& peer) {
    QByteArray line =
        refusalLine ? refusalLine(refusal, peer)
                    : QByteArray(refusal == Refusal::NotAllowed ? "refused: not allowed" : "refused: too many clients");
    line.append('\n');
    // A fresh socket's buffer takes a line whole; what does not fit is not waited for.
    [[maybe_unused]] const auto n =
        ::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// Reads what fits into the client's buffer and hands on its lines; false when nothing more came. Of a client that
// hung up, every line it sent is handed on, whatever waits for it.
bool LocalServer::Impl::readFrom(const std::shared_ptr<Client>& client, bool hungUp) {
    std::string& in = client->in;
    if (hungUp)
        handleLines(client, true);
    // Full of lines that wait until the client takes its answers: read no further.
    if (client->fd < 0 || in.size() > kMaxLine)
        return false;
    const size_t room = kMaxLine + 1 - in.size();
    const size_t before = in.size();
    in.resize(before + room);
    const ssize_t n = ::recv(client->fd, in.data() + before, room, 0);
    in.resize(before + static_cast<size_t>(std::max<ssize_t>(0, n)));
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            drop(client, Gone::Failed);
        return false;
    }
    if (n == 0) {
        // It said all it has to say (a half close) but may still read.
        client->ended = true;
        client->reading = false;
        setEvents(*client);
    }
    handleLines(client, hungUp);
    return n > 0;
}

void LocalServer::Impl::handleLines(const std::shared_ptr<Client>& client, bool regardless) {
    std::string& in = client->in;
    size_t start = 0;
    bool paused = false;
    for (;;) {
        const size_t end = in.find('\n', start);
        if (end == std::string::npos)
            break;
        // A client that asks faster than it takes its answers is served no further until it has taken them.
        if (!regardless) {
            std::lock_guard guard(lock);
            paused = client->waiting > kReadPauseQueue;
        }
        if (paused)
            break;
        if (lineHandler)
            lineHandler(client->id, client->peer,
                        QByteArrayView(in.data() + start, static_cast<qsizetype>(end - start)));
        start = end + 1;
        if (client->fd < 0)
            return;
    }
    in.erase(0, start);
    if (paused != client->readPaused) {
        client->readPaused = paused;
        setEvents(*client);
    }
    if (paused)
        return;
    if (client->ended && !in.empty()) {
        // What it left unended when it stopped sending is its last line.
        if (lineHandler)
            lineHandler(client->id, client->peer, QByteArrayView(in.data(), static_cast<qsizetype>(in.size())));
        in.clear();
    } else if (in.size() > kMaxLine) {
        qCWarning(lcService).nospace() << "client " << client->id << " (uid " << client->peer.uid << ", pid "
                                       << client->peer.pid << ") sent a line over " << kMaxLine << " bytes";
        in.clear();
        in.shrink_to_fit();
        const QByteArray last = tooLongLine ? tooLongLine(client->id, client->peer) : QByteArray("line too long");
        {
            std::lock_guard guard(lock);
            queue(*client, last);
            client->closing = true;
            client->dropReason = Gone::TooLong;
            markDirty(client->id);
        }
        client->reading = false;
        setEvents(*client);
    }
}

void LocalServer::Impl::flush(const std::shared_ptr<Client>& client) {
    size_t taken = 0;
    bool failed = false;
    for (;;) {
        if (client->written == client->writing.size()) {
            std::lock_guard guard(lock);
            client->waiting -= taken;
            taken = 0;
            if (client->dropping)
                break;
            client->writing.clear();
            client->written = 0;
            if (client->out.empty())
                break;
            client->writing.swap(client->out);
        }
        const ssize_t n = ::send(client->fd, client->writing.data() + client->written,
                                 client->writing.size() - client->written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = errno != EAGAIN;
            break;
        }
        client->written += static_cast<size_t>(n);
        taken += static_cast<size_t>(n);
        client->wroteSinceTick = true;
    }
    bool dropping = false;
    bool closing = false;
    Gone reason = Gone::Closed;
    size_t waiting = 0;
    {
        std::lock_guard guard(lock);
        client->waiting -= taken;
        dropping = client->dropping;
        closing = client->closing;
        reason = client->dropReason;
        waiting = client->waiting;
    }
    if (failed) {
        drop(client, Gone::HungUp);
        return;
    }
    if (dropping) {
        drop(client, reason);
        return;
    }
    if (closing && waiting == 0) {
        drop(client, reason);
        return;
    }
    const bool wantWrite = waiting > 0;
    const bool reading = client->reading && !closing;
    if (wantWrite != client->wantWrite || reading != client->reading) {
        client->wantWrite = wantWrite;
        client->reading = reading;
        setEvents(*client);
    }
    // It has taken its answers: on with the lines it sent meanwhile.
    if (client->readPaused && waiting <= kReadPauseQueue && reading)
        handleLines(client, false);
}

void LocalServer::Impl::drop(const std::shared_ptr<Client>& client, Gone reason) {
    int outq = 0;
    ::ioctl(client->fd, SIOCOUTQ, &outq);
    size_t waiting = 0;
    {
        std::lock_guard guard(lock);
        waiting = client->waiting;
        client->dropping = true;
        clients.erase(client->id);
    }
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, client->fd, nullptr);
    ::close(client->fd);
    client->fd = -1;
    if (reason == Gone::Overflow || reason == Gone::Stalled || reason == Gone::Failed) {
        qCWarning(lcService).nospace() << "dropped client " << client->id << " (uid " << client->peer.uid << ", pid "
                                       << client->peer.pid << "): " << goneText(reason) << ", " << waiting
                                       << " bytes waiting and " << outq << " in the socket";
    } else {
        qCDebug(lcService).nospace() << "client " << client->id << " " << goneText(reason);
    }
    if (goneHandler)
        goneHandler(client->id, reason);
}

void LocalServer::Impl::checkStalls() {
    std::vector<std::shared_ptr<Client>> all;
    {
        std::lock_guard guard(lock);
        for (const auto& [id, client] : clients)
            all.push_back(client);
    }
    const auto now = Clock::now();
    for (const auto& client : all) {
        // It took something when the kernel's buffer for it shrank, or had room for more of our queue; with
        // nothing there and nothing queued nothing waits. A client that reads nothing fills that small buffer, then
        // takes nothing while its queue waits.
        int outq = 0;
        ::ioctl(client->fd, SIOCOUTQ, &outq);
        bool stalled = false;
        {
            std::lock_guard guard(lock);
            if ((client->waiting == 0 && outq == 0) || outq < client->lastOutq || client->wroteSinceTick)
                client->lastTaken = now;
            stalled = now - client->lastTaken > stallTimeout;
            if (stalled) {
                client->dropping = true;
                client->dropReason = Gone::Stalled;
            }
        }
        client->lastOutq = outq;
        client->wroteSinceTick = false;
        if (stalled)
            drop(client, Gone::Stalled);
    }
}

void LocalServer::Impl::closeAll() {
    std::lock_guard guard(lock);
    for (auto& [id, client] : clients) {
        ::close(client->fd);
        client->fd = -1;
        client->dropping = true;
    }
    clients.clear();
    dirty.clear();
}

LocalServer::LocalServer() : d(std::make_unique<Impl>()) {}

LocalServer::~LocalServer() {
    stop();
}

void LocalServer::setPolicy(Policy policy) {
    d->userPolicy = std::move(policy);
}
void LocalServer::setConnectedHandler(ConnectedHandler handler) {
    d->connected = std::move(handler);
}
void LocalServer::setLineHandler(LineHandler handler) {
    d->lineHandler = std::move(handler);
}
void LocalServer::setGoneHandler(GoneHandler handler) {
    d->goneHandler = std::move(handler);
}
void LocalServer::setTooLongLine(TooLongLine line) {
    d->tooLongLine = std::move(line);
}
void LocalServer::setRefusalLine(RefusalLine line) {
    d->refusalLine = std::move(line);
}
void LocalServer::setStallTimeout(std::chrono::milliseconds timeout) {
    d->stallTimeout = timeout;
}

bool LocalServer::isListening() const {
    return d->thread.joinable();
}
QString LocalServer::errorString() const {
    return d->error;
}
QString LocalServer::path() const {
    return d->path;
}

LocalServer::ListenStatus LocalServer::listen(const QString& path, SocketPath::Scope scope) {
    if (isListening()) {
        d->error = QStringLiteral("already serving on %1").arg(d->path);
        return ListenStatus::Failed;
    }
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        d->error = QStringLiteral("%1: not a name a socket can have").arg(path);
        return ListenStatus::Failed;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            d->error = QStringLiteral("%1: there, and not a socket; left alone").arg(path);
            return ListenStatus::Failed;
        }
        // A socket nobody answers on is a dead holder's; one that answers is a live holder's and stays.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int code = connected == 0 ? 0 : errno;
        if (connected == 0 || code == EAGAIN || code == EINPROGRESS) {
            ucred holder{};
            socklen_t length = sizeof holder;
            const bool known = ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &length) == 0 && holder.pid > 0;
            ::close(probe);
            d->error = known ? QStringLiteral("%1: served by a live program (pid %2, uid %3)")
                                   .arg(path)
                                   .arg(holder.pid)
                                   .arg(holder.uid)
                             : QStringLiteral("%1: served by a live program").arg(path);
            return ListenStatus::HeldByOther;
        }
        ::close(probe);
        if (code == ECONNREFUSED) {
            qCInfo(lcService) << "replacing the socket a program that ended left behind:" << path;
            if (::unlink(name.constData()) != 0 && errno != ENOENT) {
                d->error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
                return ListenStatus::Failed;
            }
        } else if (code != ENOENT) {
            d->error = QStringLiteral("%1: %2; left alone").arg(path, errnoText(code));
            return ListenStatus::Failed;
        }
    }

    const mode_t mode = SocketPath::socketMode(scope);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The mode is the socket's before it has a name (Linux takes it for the file, less the umask); the chmod below
    // puts back what the umask took. Nobody connects before listen().
    ::fchmod(fd, mode);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int code = errno;
        ::close(fd);
        d->error = QStringLiteral("%1: %2").arg(path, errnoText(code));
        return code == EADDRINUSE ? ListenStatus::HeldByOther : ListenStatus::Failed;
    }
    if (::chmod(name.constData(), mode) != 0 || ::lstat(name.constData(), &st) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        const int code = errno;
        ::unlink(name.constData());
        ::close(fd);
        d->error = QStringLiteral("%1: %2").arg(path, errnoText(code));
        return ListenStatus::Failed;
    }
    d->socketDev = st.st_dev;
    d->socketIno = st.st_ino;
    d->policy = d->userPolicy;
    if (!d->policy) {
        const uid_t self = ::geteuid();
        const std::optional<gid_t> group =
            scope == SocketPath::Scope::Service ? std::optional<gid_t>(st.st_gid) : std::nullopt;
        d->policy = [self, group](const PeerCredentials& peer) {
            return PeerCredentials::allowedByDefault(peer, self, group);
        };
    }
    d->listenFd = fd;
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenTag;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, fd, &event);
    event.data.u64 = kWakeTag;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &event);
    d->path = path;
    d->error.clear();
    d->stopping = false;
    d->acceptResting = false;
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    qCInfo(lcService) << "serving the line on" << path;
    return ListenStatus::Listening;
}

void LocalServer::stop() {
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    d->wake();
    d->thread.join();
    ::close(d->listenFd);
    ::close(d->wakeFd);
    ::close(d->epollFd);
    d->listenFd = d->wakeFd = d->epollFd = -1;
    // Another program may have taken the name since: only our own socket goes.
    const QByteArray name = QFile::encodeName(d->path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && st.st_dev == d->socketDev && st.st_ino == d->socketIno)
        ::unlink(name.constData());
}

bool LocalServer::send(ClientId client, QByteArrayView line) {
    if (line.contains('\n'))
        return false;
    std::lock_guard guard(d->lock);
    const auto found = d->clients.find(client);
    return found != d->clients.end() && d->queue(*found->second, line);
}

int LocalServer::broadcast(QByteArrayView line) {
    if (line.contains('\n'))
        return 0;
    int count = 0;
    std::lock_guard guard(d->lock);
    for (auto& [id, client] : d->clients)
        count += d->queue(*client, line) ? 1 : 0;
    return count;
}

void LocalServer::close(ClientId client) {
    std::lock_guard guard(d->lock);
    const auto found = d->clients.find(client);
    if (found == d->clients.end() || found->second->closing)
        return;
    found->second->closing = true;
    found->second->dropReason = Gone::Closed;
    d->markDirty(client);
}

int LocalServer::clientCount() const {
    std::lock_guard guard(d->lock);
    return static_cast<int>(d->clients.size());
}

} // namespace es1wr
