// The local socket that serves a held line: where it is, who may attach, lines in and out, and that a client
// never holds the server.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/localserver.h"
#include "service/socketpath.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {

using Scope = SocketPath::Scope;

int connectTo(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void writeAll(int fd, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// Everything the peer sends until it closes, or until the time is up.
QByteArray readToEnd(int fd, std::chrono::milliseconds limit = 10s) {
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit.count()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    return all;
}

// The time this thread has waited for a CPU so far (the scheduler's count).
double runQueueUs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    uint64_t running = 0;
    uint64_t waiting = 0;
    stat >> running >> waiting;
    return static_cast<double>(waiting) / 1000;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// A pseudo-terminal's slave, as the virtual board offers its line.
struct Pty {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QString slave;
    Pty() {
        ::grantpt(master);
        ::unlockpt(master);
        slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty() { ::close(master); }
};

// What the server's callbacks saw, from its thread. Declare it before the server: the server's thread calls into it
// until the server is destroyed.
struct Seen {
    std::mutex lock;
    QList<QByteArray> lines;
    QList<std::pair<LocalServer::ClientId, LocalServer::Gone>> gone;
    QList<PeerCredentials> asked;

    void attach(LocalServer& server) {
        server.setLineHandler([this](LocalServer::ClientId, const PeerCredentials&, QByteArrayView line) {
            std::lock_guard guard(lock);
            lines << line.toByteArray();
        });
        server.setGoneHandler([this](LocalServer::ClientId id, LocalServer::Gone reason) {
            std::lock_guard guard(lock);
            gone << std::make_pair(id, reason);
        });
    }
    qsizetype lineCount() {
        std::lock_guard guard(lock);
        return lines.size();
    }
    qsizetype goneCount() {
        std::lock_guard guard(lock);
        return gone.size();
    }
};

} // namespace

class TestLocalServer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString socketPath() const { return m_dir.filePath(QStringLiteral("line.sock")); }

private slots:
    void init() { QFile::remove(socketPath()); }

    // A line is one device whatever it is called: a link to a pty names the pty's socket; two ptys are two lines.
    void socketNamesByDevice() {
        Pty one;
        Pty two;
        QVERIFY(one.master >= 0 && two.master >= 0);
        const QString link = m_dir.filePath(QStringLiteral("board"));
        QVERIFY(QFile::link(one.slave, link));
        const QString chain = m_dir.filePath(QStringLiteral("board-again"));
        QVERIFY(QFile::link(link, chain));
        const QString plain = m_dir.filePath(QStringLiteral("plain"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));

        struct Case {
            QString a, b;
            bool same;
        };
        for (const Case& c : {Case{one.slave, link, true}, Case{one.slave, chain, true},
                              Case{one.slave, two.slave, false}, Case{link, two.slave, false}}) {
            const auto a = SocketPath::socketName(c.a);
            const auto b = SocketPath::socketName(c.b);
            QVERIFY(a && b);
            QVERIFY(a->startsWith(QLatin1String("tty-136-")) && a->endsWith(QLatin1String(".sock")));
            QCOMPARE(*a == *b, c.same);
        }
        for (const QString& none : {plain, m_dir.filePath(QStringLiteral("missing")), m_dir.path()}) {
            QString error;
            QVERIFY2(!SocketPath::socketName(none, &error), qPrintable(none));
            QVERIFY(error.contains(none));
        }
    }

    // The user's folder is made 0700 (and a loose one tightened) whatever the umask; the socket is 0600 for the
    // user, 0660 for the service's group; a client looks in its own folder first; no user folder, no user socket.
    void foldersAndModes() {
        Pty pty;
        const QString user = m_dir.filePath(QStringLiteral("user/es1wr"));
        const QString service = m_dir.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("user"))));
        QVERIFY(QDir().mkpath(service));
        ::chmod(QFile::encodeName(service).constData(), 0777);
        const SocketPath paths(user, service);
        for (const mode_t mask : {mode_t(0), mode_t(077)}) {
            const mode_t before = ::umask(mask);
            const auto at = paths.serveAt(pty.slave, Scope::User);
            QVERIFY(at);
            QCOMPARE(modeOf(user), mode_t(0700));
            const auto serviceAt = paths.serveAt(pty.slave, Scope::Service);
            QVERIFY(serviceAt);
            QCOMPARE(modeOf(service), mode_t(0750));
            {
                LocalServer userServer;
                LocalServer serviceServer;
                QCOMPARE(userServer.listen(*at, Scope::User), LocalServer::ListenStatus::Listening);
                QCOMPARE(serviceServer.listen(*serviceAt, Scope::Service), LocalServer::ListenStatus::Listening);
                QCOMPARE(modeOf(*at), mode_t(0600));
                QCOMPARE(modeOf(*serviceAt), mode_t(0660));
                QCOMPARE(paths.servedAt(pty.slave), (QStringList{*at, *serviceAt}));
            }
            QVERIFY(paths.servedAt(pty.slave).isEmpty());
            ::umask(before);
            ::chmod(QFile::encodeName(user).constData(), 0755);
        }

        QString error;
        QVERIFY(!SocketPath(QString(), service).serveAt(pty.slave, Scope::User, &error));
        QVERIFY(error.contains(QLatin1String("XDG_RUNTIME_DIR")));
        // A link where the folder should be could send the socket anywhere.
        const QString linked = m_dir.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(service, linked));
        QVERIFY(!SocketPath(linked, service).serveAt(pty.slave, Scope::User, &error));
    }

    void defaultPolicy() {
        const uid_t me = 1000;
        const gid_t dialout = 20;
        struct Case {
            const char* what;
            PeerCredentials peer;
            std::optional<gid_t> group;
            bool allowed;
        };
        const Case cases[] = {
            {"same user", {me, 1000, 1, {}}, std::nullopt, true},
            {"root", {0, 0, 1, {}}, std::nullopt, true},
            {"another user", {1001, 1001, 1, {dialout}}, std::nullopt, false},
            {"another user, group of the socket", {1001, dialout, 1, {}}, dialout, true},
            {"another user, member of the socket's group", {1001, 1001, 1, {4, dialout}}, dialout, true},
            {"another user, other groups", {1001, 1001, 1, {4, 24}}, dialout, false},
        };
        for (const Case& c : cases)
            QVERIFY2(PeerCredentials::allowedByDefault(c.peer, me, c.group) == c.allowed, c.what);
    }

    // The policy is asked with the kernel's word on the peer; a refused peer gets one line and is closed.
    void refusedPeer() {
        Seen seen;
        LocalServer server;
        seen.attach(server);
        server.setPolicy([&seen](const PeerCredentials& peer) {
            std::lock_guard guard(seen.lock);
            seen.asked << peer;
            return false;
        });
        server.setRefusalLine([](LocalServer::Refusal why, const PeerCredentials&) {
            return why == LocalServer::Refusal::NotAllowed ? QByteArray("no") : QByteArray("full");
        });
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int fd = connectTo(socketPath());
        QVERIFY(fd >= 0);
        writeAll(fd, "hello\n");
        QCOMPARE(readToEnd(fd), QByteArray("no\n"));
        ::close(fd);
        std::lock_guard guard(seen.lock);
        QCOMPARE(seen.asked.size(), 1);
        const PeerCredentials& peer = seen.asked.front();
        QCOMPARE(peer.uid, ::getuid());
        QCOMPARE(peer.gid, ::getgid());
        QCOMPARE(peer.pid, ::getpid());
        std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)));
        ::getgroups(static_cast<int>(groups.size()), groups.data());
        for (const gid_t g : groups)
            QVERIFY(peer.inGroup(g));
        QVERIFY(seen.lines.isEmpty());
        QVERIFY(seen.gone.isEmpty());
        QCOMPARE(server.clientCount(), 0);
    }

    // A socket left by a holder that died is replaced; a live holder's, or something that is not a socket, is left
    // alone; a server takes away only its own socket.
    void staleSocket() {
        {
            const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(socketPath());
            std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
            QCOMPARE(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(dead);
        }
        QCOMPARE(connectTo(socketPath()), -1);
        LocalServer live;
        QCOMPARE(live.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);

        const ino_t liveInode = inodeOf(socketPath());
        LocalServer second;
        QCOMPARE(second.listen(socketPath(), Scope::User), LocalServer::ListenStatus::HeldByOther);
        QVERIFY2(second.errorString().contains(QStringLiteral("pid %1").arg(::getpid())),
                 qPrintable(second.errorString()));
        QCOMPARE(inodeOf(socketPath()), liveInode);
        // The live one still serves: it answers (also a client that said all it had to say) and closes.
        live.setLineHandler([&live](LocalServer::ClientId id, const PeerCredentials&, QByteArrayView line) {
            live.send(id, line);
            live.close(id);
        });
        const int fd = connectTo(socketPath());
        writeAll(fd, "still here\n");
        ::shutdown(fd, SHUT_WR);
        QCOMPARE(readToEnd(fd), QByteArray("still here\n"));
        ::close(fd);

        // Someone else's socket under the name when we stop stays.
        QVERIFY(QFile::remove(socketPath()));
        QCOMPARE(second.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        live.stop();
        QCOMPARE(inodeOf(socketPath()), inodeOf(second.path()));
        QVERIFY(connectTo(socketPath()) >= 0);
        second.stop();
        QVERIFY(!QFile::exists(socketPath()));

        QFile file(socketPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        LocalServer third;
        QCOMPARE(third.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Failed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // The handler gets every line whole however the bytes come, also what a client sent just before it hung up.
    void linesWholeWhenSplit() {
        Seen seen;
        LocalServer server;
        seen.attach(server);
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int fd = connectTo(socketPath());
        for (const char* piece : {"{\"cl", "ass\":", "\"WATCH\"}\n{\"a", "\":1}\n\nlast", " one\n"}) {
            writeAll(fd, piece);
            QTest::qWait(20);
        }
        QTRY_COMPARE(seen.lineCount(), 4);
        const int oneShot = connectTo(socketPath());
        writeAll(oneShot, "first\nsecond\nunended");
        ::close(oneShot);
        QTRY_COMPARE(seen.lineCount(), 7);
        QTRY_COMPARE(seen.goneCount(), 1);
        std::lock_guard guard(seen.lock);
        QCOMPARE(seen.lines, (QList<QByteArray>{"{\"class\":\"WATCH\"}", "{\"a\":1}", "", "last one", "first", "second",
                                                "unended"}));
        QCOMPARE(seen.gone.front().second, LocalServer::Gone::HungUp);
        ::close(fd);
    }

    // A line of the limit passes; one byte more gets the last line and the close, and nothing of it is handed on.
    void lineTooLong() {
        Seen seen;
        LocalServer server;
        seen.attach(server);
        server.setTooLongLine([](LocalServer::ClientId, const PeerCredentials&) { return QByteArray("too-long"); });
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int fits = connectTo(socketPath());
        writeAll(fits, QByteArray(LocalServer::kMaxLine, 'x') + "\nnext\n");
        QTRY_COMPARE(seen.lineCount(), 2);
        const int over = connectTo(socketPath());
        writeAll(over, QByteArray(LocalServer::kMaxLine + 1, 'y'));
        QCOMPARE(readToEnd(over), QByteArray("too-long\n"));
        QTRY_COMPARE(seen.goneCount(), 1);
        std::lock_guard guard(seen.lock);
        QCOMPARE(seen.lines.size(), 2);
        QCOMPARE(seen.lines.front().size(), LocalServer::kMaxLine);
        QCOMPARE(seen.gone.front().second, LocalServer::Gone::TooLong);
        ::close(fits);
        ::close(over);
    }

    // 128 clients at once; the 129th gets its line and is closed; when one leaves, another gets in.
    void clientLimit() {
        LocalServer server;
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        std::vector<int> fds;
        for (int i = 0; i < LocalServer::kMaxClients; ++i)
            fds.push_back(connectTo(socketPath()));
        QTRY_COMPARE(server.clientCount(), LocalServer::kMaxClients);
        const int extra = connectTo(socketPath());
        QCOMPARE(readToEnd(extra), QByteArray("refused: too many clients\n"));
        ::close(extra);
        QCOMPARE(server.clientCount(), LocalServer::kMaxClients);
        ::close(fds.back());
        fds.pop_back();
        QTRY_COMPARE(server.clientCount(), LocalServer::kMaxClients - 1);
        fds.push_back(connectTo(socketPath()));
        QTRY_COMPARE(server.clientCount(), LocalServer::kMaxClients);
        QCOMPARE(server.broadcast("all"), LocalServer::kMaxClients);
        for (const int fd : fds)
            ::close(fd);
        QTRY_COMPARE(server.clientCount(), 0);
    }

    // A client that reads nothing is dropped when its queue would overflow, while 100 others get every line in
    // order, and the sender never waits for any of them.
    void slowClientDropped() {
        Seen seen;
        LocalServer server;
        seen.attach(server);
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int sleeper = connectTo(socketPath());
        QTRY_COMPARE(server.clientCount(), 1);
        constexpr int kReaders = 100;
        std::vector<int> readers;
        for (int i = 0; i < kReaders; ++i)
            readers.push_back(connectTo(socketPath()));
        QTRY_COMPARE(server.clientCount(), kReaders + 1);

        std::vector<QByteArray> got(kReaders);
        std::vector<int> lines(kReaders, 0);
        auto readAvailable = [&] {
            std::vector<pollfd> polls;
            for (const int fd : readers)
                polls.push_back({fd, POLLIN, 0});
            ::poll(polls.data(), polls.size(), 50);
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                char buffer[65536];
                const ssize_t n = ::recv(readers[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    got[i].append(buffer, n);
                    lines[i] = static_cast<int>(got[i].count('\n'));
                }
            }
        };
        constexpr int kLines = 700;
        constexpr int kBurst = 50;
        // How long each send took, and of that the time this thread waited for a CPU: on a loaded machine that
        // is what a long send is made of, not waiting for a client.
        std::vector<std::pair<double, double>> sendUs;
        for (int sent = 0; sent < kLines;) {
            for (int i = 0; i < kBurst; ++i, ++sent) {
                const QByteArray line = QByteArray::number(sent).leftJustified(1023, '.');
                const double queuedBefore = runQueueUs();
                QElapsedTimer timer;
                timer.start();
                server.broadcast(line);
                const double took = static_cast<double>(timer.nsecsElapsed()) / 1000;
                sendUs.emplace_back(took, runQueueUs() - queuedBefore);
            }
            QElapsedTimer waited;
            waited.start();
            while (*std::min_element(lines.begin(), lines.end()) < sent && waited.elapsed() < 30000)
                readAvailable();
        }
        QTRY_COMPARE(seen.goneCount(), 1);
        {
            std::lock_guard guard(seen.lock);
            QCOMPARE(seen.gone.front(), std::make_pair(LocalServer::ClientId(1), LocalServer::Gone::Overflow));
        }
        QCOMPARE(server.clientCount(), kReaders);
        for (int i = 0; i < kReaders; ++i) {
            const QList<QByteArray> received = got[static_cast<size_t>(i)].split('\n');
            QCOMPARE(received.size(), kLines + 1);
            for (int n = 0; n < kLines; ++n)
                QCOMPARE(received[n], QByteArray::number(n).leftJustified(1023, '.'));
        }
        std::sort(sendUs.begin(), sendUs.end());
        qInfo("a line to %d clients queued in %.1f us (median), %.1f us at most, of which %.1f us waiting for a CPU",
              kReaders + 1, sendUs[sendUs.size() / 2].first, sendUs.back().first, sendUs.back().second);
        QCOMPARE(readToEnd(sleeper, 100ms).size() > 0, true);
        ::close(sleeper);
        for (const int fd : readers)
            ::close(fd);
    }

    // Out of descriptors, the server rests instead of spinning on accept(), says so, and takes the clients that
    // waited once descriptors are there again.
    void descriptorsRunOut() {
        auto server = std::make_unique<LocalServer>();
        QCOMPARE(server->listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        std::vector<int> fds;
        for (int i = 0; i < 3; ++i)
            fds.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        static std::atomic_int said{0};
        said = 0;
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // Lines held back by the log's throttle are counted in its summary ("N more like: ...").
            if (text.contains(QLatin1String("cannot take a client now"))) {
                const qsizetype more = text.indexOf(QLatin1String(" more like:"));
                said += more > 0 ? text.left(more).toInt() : 1;
            }
            previous(type, context, text);
        });
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(*std::max_element(fds.begin(), fds.end()) + 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socketPath());
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        for (const int fd : fds)
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        std::this_thread::sleep_for(1500ms);
        QCOMPARE(server->clientCount(), 0);
        ::setrlimit(RLIMIT_NOFILE, &old);
        QTRY_COMPARE(server->clientCount(), 3);
        server.reset();
        qInstallMessageHandler(previous);
        // A server spinning on accept() fails a thousand times in that while.
        QVERIFY2(said >= 1 && said <= 10, qPrintable(QString::number(said)));
        for (const int fd : fds)
            ::close(fd);
    }

    // A client that asks faster than it takes its answers is served no further: its queue never overflows, the
    // requests wait in the kernel, and it is dropped when it has taken nothing for the stall time.
    void askingFasterThanTaking() {
        Seen seen;
        std::atomic_int asked{0};
        LocalServer server;
        seen.attach(server);
        server.setLineHandler([&](LocalServer::ClientId id, const PeerCredentials&, QByteArrayView) {
            ++asked;
            server.send(id, QByteArray(1023, 'a'));
        });
        server.setStallTimeout(500ms);
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int fd = connectTo(socketPath());
        QByteArray requests;
        for (int i = 0; i < 50000; ++i)
            requests += "?\n";
        const ssize_t sent =
            ::send(fd, requests.constData(), static_cast<size_t>(requests.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        QVERIFY(sent > 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.goneCount(), 1, 20000);
        std::lock_guard guard(seen.lock);
        QCOMPARE(seen.gone.front().second, LocalServer::Gone::Stalled);
        qInfo("%d of %zd requests served before the client was dropped", asked.load(), sent / 2);
        QVERIFY(asked < sent / 2);
        ::close(fd);
    }

    // A client that takes nothing while a line waits for it is dropped after the stall time; one with nothing
    // waiting for it may be quiet as long as it likes.
    void stalledClientDropped() {
        Seen seen;
        LocalServer server;
        seen.attach(server);
        server.setStallTimeout(300ms);
        QCOMPARE(server.listen(socketPath(), Scope::User), LocalServer::ListenStatus::Listening);
        const int stalled = connectTo(socketPath());
        QTRY_COMPARE(server.clientCount(), 1);
        const int quiet = connectTo(socketPath());
        QTRY_COMPARE(server.clientCount(), 2);
        QVERIFY(server.send(1, "for you"));
        QTRY_COMPARE_WITH_TIMEOUT(seen.goneCount(), 1, 20000);
        QTest::qWait(1000);
        QCOMPARE(server.clientCount(), 1);
        std::lock_guard guard(seen.lock);
        QCOMPARE(seen.gone.front(), std::make_pair(LocalServer::ClientId(1), LocalServer::Gone::Stalled));
        QVERIFY(!server.send(1, "gone"));
        QVERIFY(!server.send(2, "two\nlines"));
        ::close(stalled);
        ::close(quiet);
    }
};

QTEST_GUILESS_MAIN(TestLocalServer)
#include "test_localserver.moc"
