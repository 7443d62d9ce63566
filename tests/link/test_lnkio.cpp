// The real link library against a pseudo-terminal peer: bytes, refusals and the status that says why, hang-up and
// recovery, the device left as it was found, a stalled line, nine-bit framing.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linktransport.h"
#include "link/lnkio/devicecheck.h"
#include "link/lnkio/lnkio.h"
#include "link/lnkioport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using Bytes = std::vector<uint8_t>;

namespace {

// The far end of a pseudo-terminal, reached through a symlink as a user would point LNKIO_COM1 at it.
class PtyPeer {
public:
    explicit PtyPeer(const QString& link) : m_link(link) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(m_master);
        unlockpt(m_master);
        termios tio{};
        tcgetattr(m_master, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_master, TCSANOW, &tio);
        QFile::remove(m_link);
        QFile::link(QString::fromLocal8Bit(ptsname(m_master)), m_link);
    }
    ~PtyPeer() { hangUp(); }
    void hangUp() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    QByteArray slavePath() const { return QByteArray(ptsname(m_master)); }
    void send(const Bytes& b) { QCOMPARE(::write(m_master, b.data(), b.size()), ssize_t(b.size())); }
    // Reads whatever arrives until the line has been quiet for a while.
    size_t drain() {
        size_t total = 0;
        pollfd p{m_master, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            uint8_t buf[4096];
            const ssize_t r = ::read(m_master, buf, sizeof buf);
            if (r <= 0)
                break;
            total += size_t(r);
        }
        return total;
    }
    // Reads until n bytes are in or the time is up.
    Bytes read(size_t n, int timeoutMs = 2000) {
        Bytes got;
        while (got.size() < n) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            uint8_t buf[512];
            const ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

private:
    QString m_link;
    int m_master = -1;
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int32_t getByteWithin(int ms) {
    for (int i = 0; i < ms; ++i) {
        const int32_t b = LinkGetByte();
        if (b >= 0)
            return b;
        QTest::qWait(1);
    }
    return -1;
}

LnkioStatus statusOf(int32_t port) {
    LnkioStatus s{};
    s.size = sizeof s;
    LinkGetStatus(port, &s);
    return s;
}

// Makes this test program the one of lineIsLeftAsItWasFound that opens the link and ends with exit().
constexpr char kOpenAndExit[] = "--open-and-exit";

// Who chose a port's device, in a word.
const char* deviceSource(int32_t source) {
    switch (source) {
    case LNKIO_DEVICE_CALL:
        return "call";
    case LNKIO_DEVICE_ENVIRONMENT:
        return "environment";
    case LNKIO_DEVICE_DEFAULT:
        return "default";
    }
    return "unknown";
}

// Makes this test program a script of calls on port 3 in a process of its own, for what only a fresh process
// shows of the environment: "env:PATH" sets LNKIO_COM3 (no other thread runs), "set:PATH" and "null" call
// LinkSetDevice, "open" opens port 3 and prints the device it opened and who chose it, "status" prints the same of
// the status alone, a line each. Exits 0 when each call did as it should.
constexpr char kPort3Script[] = "--port3";

int port3Script(int steps, char** step) {
    for (int i = 0; i < steps; ++i) {
        const std::string s = step[i];
        const std::string arg = s.substr(std::min(s.size(), s.find(':') + 1));
        if (s.rfind("env:", 0) == 0 && setenv("LNKIO_COM3", arg.c_str(), 1) == 0)
            continue;
        if (s.rfind("set:", 0) == 0 && LinkSetDevice(3, arg.c_str()) == 0)
            continue;
        if (s == "null" && LinkSetDevice(3, nullptr) == 0)
            continue;
        if ((s == "open" && LinkOpen(3, 5, 0) == 0) || s == "status") {
            const LnkioStatus status = statusOf(3);
            std::printf("%s %s\n", status.device, deviceSource(status.device_source));
            continue;
        }
        return 10 + i;
    }
    return 0;
}

// Runs f in a child process and gives its exit code: for what only a process of its own may do.
template <class F> int inChild(F f) {
    fflush(nullptr); // or the child writes the test log a second time
    const pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The line settings that matter, to compare before and after.
struct LineSettings {
    termios tio{};
    int exclusive = -1;
    explicit LineSettings(int fd) {
        tcgetattr(fd, &tio);
        ioctl(fd, TIOCGEXCL, &exclusive);
    }
    // Byte for byte: every flag, control character and speed.
    bool operator==(const LineSettings& o) const {
        return std::memcmp(&tio, &o.tio, sizeof tio) == 0 && exclusive == o.exclusive;
    }
};

// CommBuf with guards on both sides, to see that nothing is written outside it.
struct GuardedBuf {
    std::array<uint8_t, 64> before;
    std::array<uint8_t, 256> buf;
    std::array<uint8_t, 64> after;
    GuardedBuf() {
        before.fill(0xEE);
        buf.fill(0);
        after.fill(0xEE);
    }
    bool intact() const {
        return std::all_of(before.begin(), before.end(), [](uint8_t b) { return b == 0xEE; }) &&
               std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xEE; });
    }
};

} // namespace

class TestLnkio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void release();
    void bytesBothWays();
    void refusesWhatIsNoSerialLine_data();
    void refusesWhatIsNoSerialLine();
    void statusFollowsTheLine();
    void deviceGivenByCall_data();
    void deviceGivenByCall();
    void userDeviceReadOnce_data();
    void userDeviceReadOnce();
    void deviceRefusedChangesNothing();
    void lineIsLeftAsItWasFound_data();
    void lineIsLeftAsItWasFound();
    void stalledLineFailsAtOnce();
    void getByteDoesNotWaitForAnExchange();
    void badAddressSendsNothing_data();
    void badAddressSendsNothing();
    void consoleAndTerminalNumbersFromTheKernel();
    void exclusiveUse();
    void hangUpAndRecovery_data();
    void hangUpAndRecovery();
    void killedHolderLeavesTheLineUsable_data();
    void killedHolderLeavesTheLineUsable();
    void lineLeftInAnyStateIsOpened_data();
    void lineLeftInAnyStateIsOpened();
    void realDeviceIsLeftAsFound();
    void masterSlaveFraming();
    void masterSlaveOversizeReplyStaysInBuffer();
    void genericConverterEchoIsDropped();
    void replyInTwoPiecesIsTakenWhole();

private:
    QTemporaryDir m_dir;
    QString m_link;
};

void TestLnkio::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_link = m_dir.filePath("com1");
    QCOMPARE(LinkSetDevice(1, QFile::encodeName(m_link).constData()), 0);
}

void TestLnkio::release() {
    QCOMPARE(LinkGetRelease(), 11);
}

void TestLnkio::bytesBothWays() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 5, 0), 0);
    QVERIFY(LinkGetWaitHandle() >= 0);
    for (int b : {0x4B, 0x00, 0xFF, 0x80})
        QCOMPARE(LinkPutByte(b), 0);
    QCOMPARE(peer.read(4), (Bytes{0x4B, 0x00, 0xFF, 0x80}));
    // A whole request at once leaves the same bytes in the same order.
    const uint8_t request[] = {0x21, 0x57, 0x00, 0x01, 0x04, 0x04};
    QCOMPARE(LinkPutBytes(request, 6), 0);
    QCOMPARE(peer.read(6), (Bytes{0x21, 0x57, 0x00, 0x01, 0x04, 0x04}));
    QCOMPARE(LinkPutBytes(nullptr, 1), -1);
    QCOMPARE(LinkPutBytes(request, -1), -1);
    peer.send({0x01, 0xFF, 0x00});
    QCOMPARE(getByteWithin(1000), 0x01);
    QCOMPARE(getByteWithin(1000), 0xFF);
    QCOMPARE(getByteWithin(1000), 0x00);
    QCOMPARE(LinkGetByte(), -1);
}

void TestLnkio::refusesWhatIsNoSerialLine_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("regular file") << "regular" << int(LNKIO_STATUS_NOT_SERIAL) << "not a serial device";
    QTest::newRow("/dev/null") << "/dev/null" << int(LNKIO_STATUS_NOT_SERIAL) << "not a serial device";
    QTest::newRow("missing") << "missing" << int(LNKIO_STATUS_NOT_FOUND) << "not found";
    QTest::newRow("no permission") << "locked" << int(LNKIO_STATUS_PERMISSION_DENIED) << "permission denied";
    QTest::newRow("held by another program") << "held" << int(LNKIO_STATUS_IN_USE) << "in use by another program";
    QTest::newRow("/dev/ptmx") << "/dev/ptmx" << int(LNKIO_STATUS_PTY_MULTIPLEXER)
                               << "the pseudo-terminal multiplexer, not a serial line";
    QTest::newRow("/dev/tty") << "/dev/tty" << int(LNKIO_STATUS_PROCESS_TERMINAL)
                              << "/dev/tty, the program's own terminal, not a serial line";
    QTest::newRow("own terminal") << "own" << int(LNKIO_STATUS_OWN_TERMINAL)
                                  << "the terminal this program runs in, not a serial line";
}

void TestLnkio::refusesWhatIsNoSerialLine() {
    QFETCH(QString, device);
    QFETCH(int, code);
    QFETCH(QString, text);
    QString path = device.startsWith('/') ? device : m_dir.filePath(device);
    if (device.startsWith('/') && !QFileInfo::exists(path))
        QSKIP("this system has no such device");
    if (device == "regular" || device == "locked") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("K");
        f.close();
        if (device == "locked")
            QVERIFY(f.setPermissions({}));
    }
    std::optional<PtyPeer> peer;
    int holder = -1;
    if (device == "held" || device == "own") {
        peer.emplace(m_dir.filePath("peer"));
        path = QString::fromLocal8Bit(peer->slavePath());
    }
    if (device == "held") {
        holder = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    auto closeHolder = qScopeGuard([&] {
        if (holder >= 0)
            ::close(holder);
    });
    QCOMPARE(LinkSetDevice(2, path.toLocal8Bit().constData()), 0);

    if (device == "own") {
        // Only a new session can take a terminal of its own: the child does, then points the link at it.
        const QByteArray slave = path.toLocal8Bit();
        QCOMPARE(inChild([&] {
                     if (setsid() < 0 || ::open(slave.constData(), O_RDWR) < 0)
                         return 100;
                     return LinkOpen(2, 5, 0) == -1 ? int(statusOf(2).code) : 101;
                 }),
                 code);
        return;
    }
    if (device == "locked" && geteuid() == 0) {
        // Root passes every permission check; a thread that reads files as nobody does not.
        bool dropped = false;
        int32_t opened = 0;
        std::thread([&] {
            setfsuid(65534);
            dropped = setfsuid(uid_t(-1)) == 65534;
            if (dropped)
                opened = LinkOpen(2, 5, 0);
        }).join();
        if (!dropped)
            QSKIP("cannot take the file system identity of an unprivileged user here");
        QCOMPARE(opened, -1);
    } else {
        QCOMPARE(LinkOpen(2, 5, 0), -1);
    }
    const LnkioStatus status = statusOf(2);
    QCOMPARE(status.port, 2);
    QCOMPARE(status.code, code);
    QCOMPARE(QString(status.text), text);
    QCOMPARE(QString::fromLocal8Bit(status.device), path);
    QCOMPARE(statusOf(0).code, code); // port 2 is the current one

    QCOMPARE(LinkGetWaitHandle(), -1);
    QCOMPARE(LinkGetByte(), -1);
    QCOMPARE(LinkPutByte('K'), -1);
    uint8_t buf[256] = {1, 1, 'K'};
    QCOMPARE(LinkExchange(128, buf), 0);
    QCOMPARE(int(buf[0]), 0);
    if (device == "regular") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("K")); // nothing was written into it
    }
}

// Port 3 opens what LinkSetDevice names, else the user's LNKIO_COM3, else /dev/ttyS2. Two pseudo-terminals stand
// for the devices: bytes sent through the link show which one it opened.
void TestLnkio::deviceGivenByCall_data() {
    QTest::addColumn<QStringList>("calls"); // LinkSetDevice(3, ...) in order: "a", "b", "" or "null"
    QTest::addColumn<QString>("opened");    // "a", "b", or "default" (/dev/ttyS2)

    QTest::newRow("set") << QStringList{"a"} << "a";
    QTest::newRow("set again") << QStringList{"a", "b"} << "b";
    QTest::newRow("reset with NULL") << QStringList{"a", "null"} << "default";
    QTest::newRow("reset with empty") << QStringList{"b", ""} << "default";
}

void TestLnkio::deviceGivenByCall() {
    QFETCH(QStringList, calls);
    QFETCH(QString, opened);
    PtyPeer a(m_dir.filePath("port3-a"));
    PtyPeer b(m_dir.filePath("port3-b"));
    const auto path = [&](const QString& which) { return (which == "a" ? a : b).slavePath(); };
    auto reset = qScopeGuard([] { LinkSetDevice(3, nullptr); });

    for (const QString& call : calls) {
        const QByteArray p = call == "null" ? QByteArray() : call.isEmpty() ? QByteArray("") : path(call);
        QCOMPARE(LinkSetDevice(3, call == "null" ? nullptr : p.constData()), 0);
    }
    const QByteArray expected = opened == "default" ? QByteArray("/dev/ttyS2") : path(opened);
    if (opened == "default") {
        // A baud code out of range names the device without touching it: whatever /dev/ttyS2 is here stays as it is.
        QCOMPARE(LinkOpen(3, 7, 0), -1);
        QCOMPARE(statusOf(3).code, int(LNKIO_STATUS_BAD_SETTINGS));
        QCOMPARE(QByteArray(statusOf(3).device), expected);
        QCOMPARE(statusOf(3).device_source, LNKIO_DEVICE_DEFAULT); // nobody: the tests run without LNKIO_COMn
        return;
    }
    QCOMPARE(LinkOpen(3, 5, 0), 0);
    QCOMPARE(QByteArray(statusOf(3).device), expected);
    QCOMPARE(statusOf(3).device_source, LNKIO_DEVICE_CALL);
    QCOMPARE(LinkPutByte('K'), 0);
    PtyPeer& chosen = opened == "a" ? a : b;
    PtyPeer& other = opened == "a" ? b : a;
    QCOMPARE(chosen.read(1), Bytes{'K'});
    QCOMPARE(other.drain(), size_t(0));
}

// The user's LNKIO_COM3 names the default device of port 3. The library reads it once, at the first call that needs
// it: a change after that is not seen. The status says who chose the device: the call, the user, or nobody; a port
// not opened yet names the one its open would take. Each case runs in a process of its own, started with
// LNKIO_COM3 set or not.
void TestLnkio::userDeviceReadOnce_data() {
    QTest::addColumn<QString>("environment"); // LNKIO_COM3 at the start: "a" or "b" for that terminal, "" unset
    QTest::addColumn<QStringList>("script");  // see port3Script; "a" and "b" after env: and set: name the terminals
    QTest::addColumn<QStringList>("opened");  // the terminal each open or status names ("ttyS2": the default), and
                                              // who chose it

    QTest::newRow("the user's device is the default") << "a" << QStringList{"open"} << QStringList{"a environment"};
    QTest::newRow("a device given by call is opened") << "a" << QStringList{"set:b", "open"} << QStringList{"b call"};
    QTest::newRow("reset goes back to the user's device")
        << "a" << QStringList{"set:b", "open", "null", "open"} << QStringList{"b call", "a environment"};
    QTest::newRow("read at the first open, not when loaded")
        << "" << QStringList{"env:a", "open"} << QStringList{"a environment"};
    QTest::newRow("a change after the first open is not seen")
        << "a" << QStringList{"open", "env:b", "open"} << QStringList{"a environment", "a environment"};
    QTest::newRow("not read while a device given by call stands for it")
        << "a" << QStringList{"set:b", "open", "env:b", "null", "open"} << QStringList{"b call", "b environment"};
    QTest::newRow("the status before any open names the user's device")
        << "a" << QStringList{"status", "set:b", "status", "null", "status"}
        << QStringList{"a environment", "b call", "a environment"};
    QTest::newRow("nobody chose it") << "" << QStringList{"status"} << QStringList{"ttyS2 default"};
}

void TestLnkio::userDeviceReadOnce() {
    QFETCH(QString, environment);
    QFETCH(QStringList, script);
    QFETCH(QStringList, opened);
    PtyPeer a(m_dir.filePath("user-a"));
    PtyPeer b(m_dir.filePath("user-b"));
    const auto path = [&](const QString& which) { return QString::fromLocal8Bit((which == "a" ? a : b).slavePath()); };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LNKIO_COM3");
    if (!environment.isEmpty())
        env.insert("LNKIO_COM3", path(environment));
    QStringList arguments{kPort3Script};
    for (const QString& step : script)
        arguments << (step.startsWith("env:") || step.startsWith("set:") ? step.left(4) + path(step.mid(4)) : step);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QStringList expected;
    for (const QString& line : opened) {
        const QString which = line.section(u' ', 0, 0);
        expected << (which == "ttyS2" ? QString("/dev/ttyS2") : path(which)) + u' ' + line.section(u' ', 1);
    }
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), expected);
}

// Bad arguments are refused with -1 and leave the device as it was; the device in use stays until the next open.
void TestLnkio::deviceRefusedChangesNothing() {
    PtyPeer a(m_dir.filePath("port4-a"));
    PtyPeer b(m_dir.filePath("port4-b"));
    auto reset = qScopeGuard([] { LinkSetDevice(4, nullptr); });
    QCOMPARE(LinkSetDevice(4, a.slavePath().constData()), 0);
    QCOMPARE(LinkOpen(4, 5, 0), 0);

    const QByteArray longest = "/" + QByteArray(254, 'x');
    QCOMPARE(LinkSetDevice(4, (longest + "x").constData()), -1); // 256 bytes: longer than the status can name
    QCOMPARE(LinkSetDevice(4, "dev/ttyS0"), -1);                 // not absolute
    QCOMPARE(LinkSetDevice(4, "ttyUSB0"), -1);
    for (int port : {0, 5, -1, 1 << 30}) {
        QCOMPARE(LinkSetDevice(port, b.slavePath().constData()), -1);
        QCOMPARE(LinkSetDevice(port, nullptr), -1);
    }
    QCOMPARE(QByteArray(statusOf(4).device), a.slavePath());

    // A change takes effect at the next open: until then the line in use stays where it is.
    QCOMPARE(LinkSetDevice(4, b.slavePath().constData()), 0);
    QCOMPARE(LinkPutByte('V'), 0);
    QCOMPARE(a.read(1), Bytes{'V'});
    QCOMPARE(QByteArray(statusOf(4).device), a.slavePath());
    QCOMPARE(LinkOpen(4, 5, 0), 0);
    QCOMPARE(QByteArray(statusOf(4).device), b.slavePath());
    QCOMPARE(LinkPutByte('W'), 0);
    QCOMPARE(b.read(1), Bytes{'W'});
    QCOMPARE(a.drain(), size_t(0));

    // The longest path it takes is opened as given (here: a device that is not there).
    QCOMPARE(LinkSetDevice(4, longest.constData()), 0);
    QCOMPARE(LinkOpen(4, 5, 0), -1);
    QCOMPARE(statusOf(4).code, int(LNKIO_STATUS_NOT_FOUND));
    QCOMPARE(QByteArray(statusOf(4).device), longest);
}

void TestLnkio::statusFollowsTheLine() {
    LnkioStatus s{};
    s.size = 8;
    QCOMPARE(LinkGetStatus(1, &s), -1); // smaller than any version of the struct
    QCOMPARE(LinkGetStatus(1, nullptr), -1);
    s = statusOf(1);
    QCOMPARE(LinkGetStatus(5, &s), -1);
    QCOMPARE(LinkGetStatus(-1, &s), -1);

    // A port never opened: the device it stands for, nothing more (the tests run without LNKIO_COMn).
    QCOMPARE(statusOf(3).code, int(LNKIO_STATUS_NOT_OPENED));
    QCOMPARE(QString(statusOf(3).device), "/dev/ttyS2");
    QCOMPARE(QString(statusOf(3).text), "not opened");

    // Settings out of range, for a port out of range too.
    QCOMPARE(LinkOpen(9, 5, 0), -1);
    QCOMPARE(statusOf(0).port, 9);
    QCOMPARE(statusOf(0).code, int(LNKIO_STATUS_BAD_SETTINGS));
    QCOMPARE(LinkOpen(1, 7, 0), -1);
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_BAD_SETTINGS));
    QCOMPARE(QString::fromLocal8Bit(statusOf(1).device), m_link);

    auto peer = std::make_unique<PtyPeer>(m_link);
    QCOMPARE(LinkOpen(1, 5, 0), 0);
    s = statusOf(0);
    QCOMPARE(s.size, uint32_t(sizeof s));
    QCOMPARE(s.port, 1);
    QCOMPARE(s.code, int(LNKIO_STATUS_UP));
    QCOMPARE(s.error, 0);
    QCOMPARE(QString(s.text), "up");

    // Another port takes over: the first is closed, the second says why it is down.
    QCOMPARE(LinkSetDevice(2, QFile::encodeName(m_dir.filePath("nothing-here")).constData()), 0);
    QCOMPARE(LinkOpen(2, 5, 0), -1);
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_NOT_OPENED));
    QCOMPARE(statusOf(2).code, int(LNKIO_STATUS_NOT_FOUND));
    QCOMPARE(statusOf(2).error, ENOENT);

    // Hung up, then up again when the device is back.
    QCOMPARE(LinkOpen(1, 5, 0), 0);
    peer->hangUp();
    QCOMPARE(LinkGetByte(), -1);
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_HUNG_UP));
    QCOMPARE(QString(statusOf(1).text), "hung up");
    peer = std::make_unique<PtyPeer>(m_link);
    QTRY_COMPARE_WITH_TIMEOUT((LinkGetByte(), statusOf(1).code), int(LNKIO_STATUS_UP), 3000);
    QVERIFY(LinkGetWaitHandle() >= 0);
}

void TestLnkio::lineIsLeftAsItWasFound_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("mode");
    for (int mode : {0, 1, 2}) {
        QTest::addRow("replaced by another port, mode %d", mode) << "replaced" << mode;
        QTest::addRow("closed by bad settings, mode %d", mode) << "bad settings" << mode;
    }
    QTest::newRow("the program exits") << "exit" << 1;
}

void TestLnkio::lineIsLeftAsItWasFound() {
    QFETCH(QString, end);
    QFETCH(int, mode);
    PtyPeer peer(m_link);
    const int fd = ::open(peer.slavePath().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // A terminal as a shell leaves it: cooked, echoing, at another speed.
    termios cooked{};
    QCOMPARE(tcgetattr(fd, &cooked), 0);
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE;
    cooked.c_cc[VMIN] = 0;
    cooked.c_cc[VTIME] = 7;
    cfsetispeed(&cooked, B9600);
    cfsetospeed(&cooked, B9600);
    QCOMPARE(tcsetattr(fd, TCSANOW, &cooked), 0);
    const LineSettings before(fd);

    if (end == "exit") {
        QCOMPARE(LinkOpen(1, 0, 0), -1); // our own link stays off the device the child takes
        // A program of its own that opens the link and ends with exit().
        QCOMPARE(QProcess::execute(QCoreApplication::applicationFilePath(), {kOpenAndExit, m_link}), 0);
    } else {
        QCOMPARE(LinkOpen(1, 5, mode), 0);
        QVERIFY(!(LineSettings(fd) == before)); // the library did change it
        // Neither setting applies to a pseudo-terminal: the status says so, and the line works without them.
        const LnkioStatus open = statusOf(1);
        QCOMPARE(open.low_latency, int(LNKIO_LOW_LATENCY_NOT_OFFERED));
        QCOMPARE(open.direction, mode == 2 ? int(LNKIO_DIRECTION_RTS_FROM_LIBRARY) : int(LNKIO_DIRECTION_NOT_SWITCHED));
        QCOMPARE(QString(open.notes), mode == 2 ? QString("low latency not offered by this device; kernel RS485 not "
                                                          "available: RS485 direction switched with RTS by the library")
                                                : QString("low latency not offered by this device"));
        QCOMPARE(LinkPutByte(0x21), 0);
        QCOMPARE(peer.read(1), Bytes{0x21});
        if (end == "replaced") {
            QCOMPARE(LinkSetDevice(2, QFile::encodeName(m_dir.filePath("nothing-here")).constData()), 0);
            QCOMPARE(LinkOpen(2, 5, 0), -1);
        } else {
            QCOMPARE(LinkOpen(1, 5, 3), -1);
        }
    }
    QVERIFY(LineSettings(fd) == before);
    if (end != "exit") {
        QCOMPARE(statusOf(1).low_latency, int(LNKIO_LOW_LATENCY_UNKNOWN));
        QCOMPARE(QString(statusOf(1).notes), QString());
    }
}

void TestLnkio::stalledLineFailsAtOnce() {
    PtyPeer peer(m_link);
    // Our own way into the line, to fill it from this side while the peer reads nothing.
    const int fd = ::open(peer.slavePath().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(LinkOpen(1, 5, 1), 0);
    // Big writes stop while a little room is left, room enough for a byte: single bytes take that too.
    // The kernel moves written bytes on to the far end's buffer a moment later: fill until that is full too.
    const uint8_t filler[1024] = {};
    for (bool tookMore = true; tookMore;) {
        tookMore = false;
        for (size_t chunk : {sizeof filler, size_t(1)}) {
            while (::write(fd, filler, chunk) > 0)
                tookMore = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    uint8_t buf[256] = {1, 1, 'K'};
    QCOMPARE(LinkExchange(0x81, buf), 0);
    LnkioStatus s = statusOf(1);
    QCOMPARE(s.code, int(LNKIO_STATUS_OUTPUT_STALLED));
    QCOMPARE(QString(s.text), "the line does not take output");
    QCOMPARE(s.write_timeouts, 1u);
    // From now on every request fails at once: no more waits for the line.
    for (int i = 0; i < 19; ++i)
        QCOMPARE(LinkPutByte('K'), -1);
    for (int i = 0; i < 3; ++i) {
        uint8_t again[256] = {1, 1, 'K'};
        QCOMPARE(LinkExchange(0x81, again), 0);
    }
    QCOMPARE(statusOf(1).write_timeouts, 1u);
    QVERIFY(LinkGetWaitHandle() >= 0); // stalled is not dead: the line stays open

    // The peer reads again: the stall ends by itself and bytes go through.
    QVERIFY(peer.drain() > 0);
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_UP));
    QCOMPARE(LinkPutByte(0x21), 0);
    QCOMPARE(peer.read(1), Bytes{0x21});
}

void TestLnkio::getByteDoesNotWaitForAnExchange() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 1, 1), 0); // 1200 baud: the exchange waits long for the rest of its reply
    std::atomic<bool> done = false;
    std::thread exchange([&] {
        uint8_t buf[256] = {128, 1, 'K'};
        LinkExchange(0x81, buf);
        done = true;
    });
    // Once the frame is out the exchange is waiting for its reply; one byte of 128 keeps it waiting.
    QCOMPARE(peer.read(3), (Bytes{0x81, 1, 'K'}));
    peer.send({0x06});
    const int32_t got = LinkGetByte();
    const bool exchangeStillRunning = !done;
    exchange.join();
    QCOMPARE(got, -1);
    QVERIFY(exchangeStillRunning);
}

void TestLnkio::badAddressSendsNothing_data() {
    QTest::addColumn<int>("address");
    for (int a : {-1, 0, 127, 256, 100000})
        QTest::addRow("%d", a) << a;
}

void TestLnkio::badAddressSendsNothing() {
    QFETCH(int, address);
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 6, 1), 0);
    GuardedBuf g;
    g.buf[0] = 1;
    g.buf[1] = 1;
    g.buf[2] = 'K';
    QCOMPARE(LinkExchange(address, g.buf.data()), 0);
    QCOMPARE(int(g.buf[0]), 0);
    QVERIFY(g.intact());
    QCOMPARE(peer.read(1, 100), Bytes{});
}

void TestLnkio::consoleAndTerminalNumbersFromTheKernel() {
    using es1wr::DeviceCheck;
    // Kernel consoles: every name in the list counts, a name without a dev file does not.
    QDir sys(m_dir.filePath("sys"));
    const auto put = [&](const QString& file, const QByteArray& text) {
        QVERIFY(sys.mkpath(QFileInfo(sys.filePath(file)).path()));
        QFile f(sys.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    put("class/tty/console/active", "tty0 ttyS0 ttyGONE\n");
    put("class/tty/tty0/dev", "4:0\n");
    put("class/tty/ttyS0/dev", "4:64\n");
    QCOMPARE(DeviceCheck::kernelConsoles(sys.path().toStdString()),
             (std::vector<dev_t>{makedev(4, 0), makedev(4, 64)}));
    QVERIFY(DeviceCheck::kernelConsoles(m_dir.filePath("nosys").toStdString()).empty());

    // The controlling terminal: a command name with ") " in it, and a minor number above 255 (pts/300).
    const QString stat = m_dir.filePath("stat");
    const auto statWith = [&](const QByteArray& line) {
        QFile f(stat);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(line);
    };
    const long long pts300 = (136 << 8) | (300 & 0xFF) | ((300 & ~0xFF) << 12);
    statWith("4242 (odd) name) S 1 4242 4242 " + QByteArray::number(pts300) + " 4242 4194560 0 0\n");
    QCOMPARE(DeviceCheck::controllingTerminal(stat.toStdString()), makedev(136, 300));
    statWith("4242 (daemon) S 1 4242 4242 0 -1 4194560\n");
    QCOMPARE(DeviceCheck::controllingTerminal(stat.toStdString()), dev_t(0));
}

void TestLnkio::exclusiveUse() {
    PtyPeer peer(m_link);
    const QByteArray path = QFile::symLinkTarget(m_link).toLocal8Bit();
    // Another program holds the port: we stay off it.
    const int other = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(LinkOpen(1, 5, 0), -1);
    ::close(other);
    // We hold the port: another program cannot take it.
    QCOMPARE(LinkOpen(1, 5, 0), 0);
    const int second = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (second >= 0) { // root passes TIOCEXCL, but not the lock
        QVERIFY(flock(second, LOCK_EX | LOCK_NB) != 0);
        ::close(second);
    }
}

void TestLnkio::hangUpAndRecovery_data() {
    QTest::addColumn<int>("mode");
    for (int mode : {0, 1, 2})
        QTest::addRow("mode %d", mode) << mode;
}

void TestLnkio::hangUpAndRecovery() {
    QFETCH(int, mode);
    auto peer = std::make_unique<PtyPeer>(m_link);
    QCOMPARE(LinkOpen(1, 5, mode), 0);
    peer->hangUp();
    if (mode == 0) {
        QCOMPARE(LinkGetByte(), -1);
    } else {
        // Master-slave meets the hang-up in its flush, drain and parity change before any read or write.
        uint8_t buf[256] = {1, 1, 'K'};
        QCOMPARE(LinkExchange(0x80, buf), 0);
    }
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_HUNG_UP));
    QCOMPARE(LinkGetWaitHandle(), -1); // the hung-up descriptor is closed, so nothing polls it

    // Queries on the dead line end by their time-outs and burn no CPU meanwhile.
    es1wr::LnkioPort port;
    es1wr::LinkTransport transport(port);
    const double cpuBefore = cpuSeconds();
    const uint8_t request[] = {'K'};
    for (int i = 0; i < 6; ++i)
        QVERIFY(!transport.query(request, 1));
    QVERIFY2(cpuSeconds() - cpuBefore < 0.1, "a dead link must not spin");

    // The device comes back at the same name: the library opens it again by itself within about a second.
    peer = std::make_unique<PtyPeer>(m_link);
    if (mode == 0) {
        QTRY_VERIFY_WITH_TIMEOUT((LinkGetByte(), LinkGetWaitHandle() >= 0), 3000);
        QCOMPARE(LinkPutByte('K'), 0);
        QCOMPARE(peer->read(1), Bytes{'K'});
        peer->send({1});
        QCOMPARE(getByteWithin(1000), 1);
        return;
    }
    std::atomic<bool> stop = false;
    std::thread board([&] {
        // Acknowledges every request that reaches it.
        while (!stop) {
            if (!peer->read(3, 50).empty())
                peer->send({0x06});
        }
    });
    int got = 0;
    for (int i = 0; i < 40 && got != 1; ++i) {
        uint8_t buf[256] = {1, 1, 'K'};
        got = LinkExchange(0x80, buf);
        if (got != 1)
            QTest::qWait(100);
    }
    stop = true;
    board.join();
    QCOMPARE(got, 1);
    QCOMPARE(statusOf(1).code, int(LNKIO_STATUS_UP));
}

// A program of ours killed with SIGKILL gets no restore: whatever it leaves, the next program of ours, also one of
// an ordinary user, opens the line in any mode and uses it. A link killed in a nine-bit mode leaves mark or space
// parity with parity marking and checking on the pseudo-terminal (whose kernel side has dropped PARENB).
void TestLnkio::killedHolderLeavesTheLineUsable_data() {
    QTest::addColumn<int>("holderMode");
    QTest::addColumn<int>("nextMode");
    for (int holder : {1, 2})
        for (int next : {0, 1, 2})
            QTest::addRow("killed in mode %d, opened in mode %d", holder, next) << holder << next;
}

void TestLnkio::killedHolderLeavesTheLineUsable() {
    QFETCH(int, holderMode);
    QFETCH(int, nextMode);
    PtyPeer peer(m_link);
    const QByteArray slave = peer.slavePath();
    QCOMPARE(LinkOpen(1, 0, 0), -1); // our own link stays off the line
    int ready[2];
    QCOMPARE(pipe2(ready, O_CLOEXEC), 0);
    fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        const char opened = LinkOpen(1, 5, holderMode) == 0 ? 'y' : 'n';
        if (::write(ready[1], &opened, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    QVERIFY(holder > 0);
    ::close(ready[1]);
    char opened = 0;
    QCOMPARE(::read(ready[0], &opened, 1), ssize_t(1));
    ::close(ready[0]);
    QCOMPARE(opened, 'y');
    QCOMPARE(::kill(holder, SIGKILL), 0);
    QCOMPARE(waitpid(holder, nullptr, 0), holder);

    // Root passes TIOCEXCL: the next program runs as an ordinary user, as people run it.
    const bool root = geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root)
        QCOMPARE(::chown(slave.constData(), kNobody, gid_t(-1)), 0);
    const int result = inChild([&] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            return 100;
        if (LinkSetDevice(1, slave.constData()) != 0) // the test's folder is closed to that user
            return 102;
        if (LinkOpen(1, 5, nextMode) != 0)
            return 10 + statusOf(1).code;
        return LinkPutByte('K') == 0 ? 0 : 101;
    });
    QCOMPARE(result, 0);
    QCOMPARE(peer.read(1), Bytes{'K'});
}

// Whatever settings a line holds when the library opens it, the link gets its own in full: a 0xFF, a carriage
// return and a byte with bit 7 set arrive unchanged. Closed, the line gets back what it held, except parity
// marking and checking (and mark or space parity) on a line without parity, where they only double every 0xFF the
// next program reads.
void TestLnkio::lineLeftInAnyStateIsOpened_data() {
    QTest::addColumn<tcflag_t>("iflag");
    QTest::addColumn<tcflag_t>("oflag");
    QTest::addColumn<tcflag_t>("cflag");
    QTest::addColumn<tcflag_t>("lflag");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("givenBackAsFound");

    // What a nine-bit link killed by an older release leaves (cfmakeraw's leftovers in c_lflag), and what one of
    // this release leaves (nothing else set).
    const tcflag_t raw = CS8 | CREAD | CLOCAL;
    for (int mode : {0, 1, 2}) {
        QTest::addRow("nine-bit leftovers of an older release, mode %d", mode)
            << tcflag_t(INPCK | PARMRK) << tcflag_t(ONLCR) << tcflag_t(raw | CMSPAR)
            << tcflag_t(ECHOE | ECHOK | ECHOCTL | ECHOKE) << mode << false;
        QTest::addRow("nine-bit leftovers, nothing else set, mode %d", mode)
            << tcflag_t(INPCK | PARMRK) << tcflag_t(0) << tcflag_t(raw | CMSPAR) << tcflag_t(0) << mode << false;
        QTest::addRow("a terminal: cooked, stripped, translated, flow control, mode %d", mode)
            << tcflag_t(ICRNL | INLCR | ISTRIP | IXON | IXOFF | IUCLC | IGNPAR) << tcflag_t(OPOST | ONLCR | OCRNL)
            << tcflag_t(raw | CRTSCTS | HUPCL) << tcflag_t(ISIG | ICANON | IEXTEN | ECHO | ECHONL | TOSTOP | EXTPROC)
            << mode << true;
    }
}

void TestLnkio::lineLeftInAnyStateIsOpened() {
    QFETCH(tcflag_t, iflag);
    QFETCH(tcflag_t, oflag);
    QFETCH(tcflag_t, cflag);
    QFETCH(tcflag_t, lflag);
    QFETCH(int, mode);
    QFETCH(bool, givenBackAsFound);
    PtyPeer peer(m_link);
    const int fd = ::open(peer.slavePath().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    termios left{};
    QCOMPARE(tcgetattr(fd, &left), 0);
    left.c_iflag = iflag;
    left.c_oflag = oflag;
    left.c_cflag = cflag;
    left.c_lflag = lflag;
    left.c_cc[VMIN] = 0;
    left.c_cc[VTIME] = 5;
    cfsetispeed(&left, B9600);
    cfsetospeed(&left, B9600);
    QCOMPARE(tcsetattr(fd, TCSANOW, &left), 0);
    const LineSettings before(fd);

    QCOMPARE(LinkOpen(1, 5, mode), 0);
    const Bytes bytes{0xFF, 0x0D, 0x0A, 0xE1, 0x11, 0x13};
    QCOMPARE(LinkPutBytes(bytes.data(), int32_t(bytes.size())), 0);
    QCOMPARE(peer.read(bytes.size()), bytes);
    QCOMPARE(peer.drain(), size_t(0));
    peer.send(bytes);
    for (uint8_t b : bytes)
        QCOMPARE(getByteWithin(1000), int32_t(b));
    QCOMPARE(LinkGetByte(), -1);

    QCOMPARE(LinkOpen(1, 5, 3), -1); // closes the link
    const LineSettings after(fd);
    if (givenBackAsFound) {
        QVERIFY(after == before);
        return;
    }
    QCOMPARE(after.tio.c_iflag & tcflag_t(INPCK | PARMRK), tcflag_t(0));
    QCOMPARE(after.tio.c_cflag & tcflag_t(CMSPAR), tcflag_t(0));
    // Everything else as found.
    LineSettings expected = before;
    expected.tio.c_iflag &= ~tcflag_t(INPCK | PARMRK);
    expected.tio.c_cflag &= ~tcflag_t(CMSPAR);
    QVERIFY(after == expected);
}

// The low-latency flag and the kernel's RS485 settings of a real serial device are put back as they were found.
// Only a device a test may change will do: never the kernel's console, never one another program holds.
void TestLnkio::realDeviceIsLeftAsFound() {
    QStringList candidates;
    if (const QString named = qEnvironmentVariable("ES1WR_TEST_SERIAL_DEVICE"); !named.isEmpty())
        candidates << named;
    else
        for (const char* pattern : {"ttyUSB*", "ttyACM*", "ttyS*"})
            for (const QString& name : QDir("/dev").entryList({QString::fromLatin1(pattern)}, QDir::System))
                candidates << "/dev/" + name;
    const auto consoles = es1wr::DeviceCheck::kernelConsoles();
    QString device;
    QStringList passed;
    for (const QString& candidate : candidates) {
        struct stat st {};
        if (::stat(QFile::encodeName(candidate).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        if (std::find(consoles.begin(), consoles.end(), st.st_rdev) != consoles.end()) {
            passed << candidate + " (the kernel's console)";
            continue;
        }
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        serial_struct info{};
        const bool offered = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
        ::close(fd);
        if (offered) {
            device = candidate;
            break;
        }
    }
    if (device.isEmpty())
        QSKIP(qPrintable("no serial device here offers the low-latency setting and may be changed by a test" +
                         (passed.isEmpty() ? QString() : " (passed over: " + passed.join(", ") + ")") +
                         "; name one in ES1WR_TEST_SERIAL_DEVICE to test on hardware"));

    const QByteArray path = QFile::encodeName(device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const auto lowLatency = [fd] {
        serial_struct info{};
        return ioctl(fd, TIOCGSERIAL, &info) == 0 && (static_cast<unsigned>(info.flags) & ASYNC_LOW_LATENCY) != 0;
    };
    const auto rs485 = [fd] {
        serial_rs485 r{};
        return ioctl(fd, TIOCGRS485, &r) == 0 ? QByteArray(reinterpret_cast<const char*>(&r), sizeof r) : QByteArray();
    };
    const bool lowBefore = lowLatency();
    const QByteArray rs485Before = rs485();
    const LineSettings before(fd);
    QCOMPARE(LinkSetDevice(2, path.constData()), 0);
    QCOMPARE(LinkOpen(2, 5, 2), 0);
    const LnkioStatus s = statusOf(2);
    QVERIFY(s.low_latency == LNKIO_LOW_LATENCY_ON || s.low_latency == LNKIO_LOW_LATENCY_REFUSED);
    QCOMPARE(lowLatency(), s.low_latency == LNKIO_LOW_LATENCY_ON);
    QVERIFY(s.direction == LNKIO_DIRECTION_KERNEL || s.direction == LNKIO_DIRECTION_RTS_FROM_LIBRARY);
    qInfo("%s: %s", path.constData(), s.notes);
    QCOMPARE(LinkOpen(2, 5, 3), -1); // bad settings: the line is let go
    QCOMPARE(lowLatency(), lowBefore);
    QCOMPARE(rs485(), rs485Before);
    QVERIFY(LineSettings(fd) == before);
}

void TestLnkio::masterSlaveFraming() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 6, 1), 0);
    std::thread board([&] {
        // Address, length, request; then the acknowledgement.
        QCOMPARE(peer.read(5), (Bytes{0x85, 3, 0x21, 0x4C, 0x01}));
        peer.send({0x06});
        // The poll for the reply is the address alone.
        QCOMPARE(peer.read(1), Bytes{0x85});
        peer.send({0x0A, 0x01, 0xFF});
    });
    GuardedBuf g;
    g.buf[0] = 1;
    g.buf[1] = 3;
    g.buf[2] = 0x21;
    g.buf[3] = 0x4C;
    g.buf[4] = 0x01;
    QCOMPARE(LinkExchange(0x85, g.buf.data()), 1);
    QCOMPARE(int(g.buf[1]), 6);
    g.buf[0] = 3;
    g.buf[1] = 0;
    QCOMPARE(LinkExchange(0x85, g.buf.data()), 3);
    board.join();
    QCOMPARE(Bytes(g.buf.begin(), g.buf.begin() + 4), (Bytes{3, 0x0A, 0x01, 0xFF}));
    QVERIFY(g.intact());
}

void TestLnkio::masterSlaveOversizeReplyStaysInBuffer() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 6, 1), 0);
    for (int wanted : {2, 255}) {
        std::thread board([&] {
            peer.read(1);
            peer.send(Bytes(600, 0x05));
        });
        GuardedBuf g;
        g.buf[0] = static_cast<uint8_t>(wanted);
        g.buf[1] = 0;
        QCOMPARE(LinkExchange(0x80, g.buf.data()), wanted);
        board.join();
        QCOMPARE(int(g.buf[0]), wanted);
        QVERIFY(g.intact());
    }
}

void TestLnkio::genericConverterEchoIsDropped() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 5, 2), 0);
    std::thread board([&] {
        const Bytes frame = peer.read(3);
        peer.send(frame); // the converter hears its own driver
        peer.send({0x06});
    });
    uint8_t buf[256] = {1, 1, 'K'};
    QCOMPARE(LinkExchange(0x90, buf), 1);
    board.join();
    QCOMPARE(int(buf[1]), 6);
}

// A USB converter hands on what it has when its latency timer runs out: a reply that spans a tick comes in two
// pieces a timer apart (up to 16 ms), longer than the 10 ms the exchange once waited between two bytes.
void TestLnkio::replyInTwoPiecesIsTakenWhole() {
    PtyPeer peer(m_link);
    QCOMPARE(LinkOpen(1, 6, 1), 0);
    std::thread board([&] {
        peer.read(1);
        peer.send(Bytes(8, 0x03));
        std::this_thread::sleep_for(std::chrono::milliseconds(14));
        peer.send(Bytes(8, 0x0C));
    });
    GuardedBuf g;
    g.buf[0] = 16;
    g.buf[1] = 0;
    QCOMPARE(LinkExchange(0x80, g.buf.data()), 16);
    board.join();
    QCOMPARE(int(g.buf[16]), 0x0C);
    QVERIFY(g.intact());
}

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == QLatin1String(kOpenAndExit))
        std::exit(LinkSetDevice(1, argv[2]) == 0 && LinkOpen(1, 5, 1) == 0 ? 0 : 1);
    if (argc >= 2 && argv[1] == QLatin1String(kPort3Script))
        return port3Script(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    TestLnkio test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_lnkio.moc"
