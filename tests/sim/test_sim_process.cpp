// The es1wr-sim program itself on a pseudo-terminal: start-up line, symlink, replies, control lines, quit.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {
constexpr int kWaitMs = 5000; // generous: the machine is shared

// Reads until n bytes came or the wait ran out.
QByteArray readBytes(int fd, int n) {
    QByteArray got;
    QDeadlineTimer deadline(kWaitMs);
    while (got.size() < n && !deadline.hasExpired()) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char buffer[64];
        const ssize_t count = read(fd, buffer, std::min(sizeof buffer, std::size_t(n - got.size())));
        if (count <= 0)
            break;
        got.append(buffer, count);
    }
    return got;
}

// The pty slave opened as a program opens it: raw bytes, non-blocking.
int openRaw(const QByteArray& path) {
    const int fd = open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

// One line from fd without its newline; empty at end of file or when the wait ran out.
QByteArray readLine(int fd) {
    QByteArray line;
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char byte = 0;
        if (read(fd, &byte, 1) != 1 || byte == '\n')
            break;
        line.append(byte);
    }
    return line;
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

sockaddr_un socketAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(sizeof address.sun_path - 1, std::size_t(name.size())));
    return address;
}

// A blocking connection to a control socket; -1 with errno set when refused.
int connectTo(const QString& path) {
    sockaddr_un address = socketAddress(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

QByteArray controlLine(QProcess& sim, const QByteArray& command) {
    sim.write(command + "\n");
    QDeadlineTimer deadline(kWaitMs);
    while (!sim.canReadLine() && !deadline.hasExpired())
        sim.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return sim.readLine().trimmed();
}

QByteArray ask(int fd, const QByteArray& command) {
    return writeAll(fd, command + "\n") ? readLine(fd) : QByteArray();
}

// CPU time a process has used, in clock ticks (user + system).
long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses: state is the first, utime the 12th, stime the 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

// What a control client ended with (the exit code of the child that played it).
enum Outcome { Answered, ConnectRefused, SentAway };
// What was at the control path before a second board started there.
enum Taken { LiveBoard, StaleSocket, PlainFile, MovedAway };

// es1wr-sim as a child: started, its first line read, ended with "quit" at the end of the test.
struct Sim {
    Sim() { process.setProcessChannelMode(QProcess::SeparateChannels); }
    ~Sim() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(kWaitMs))
            process.kill();
    }

    // The first line (the line's path), or empty when the program ended or said nothing.
    QByteArray start(const QStringList& arguments, const std::function<void()>& inChild = {}) {
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(qEnvironmentVariable("ES1WR_SIM"), arguments);
        if (!process.waitForStarted(kWaitMs))
            return {};
        return stdoutLine();
    }
    QByteArray stdoutLine() {
        QDeadlineTimer deadline(kWaitMs);
        while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        return process.readLine().trimmed();
    }
    QByteArray control(const QByteArray& command) {
        process.write(command + "\n");
        return stdoutLine();
    }
    qint64 pid() const { return process.processId(); }
    // Waits for the end; the exit code, or -1 when it did not end.
    int finished() {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(kWaitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Waits until the log (stderr) has a line containing text; all of the log so far.
    QByteArray waitLog(const QByteArray& text) {
        QDeadlineTimer deadline(kWaitMs);
        while (!logText.contains(text) && !deadline.hasExpired()) {
            process.waitForReadyRead(50);
            logText += process.readAllStandardError();
        }
        return logText;
    }

    QByteArray logText;

    QProcess process;
};
} // namespace

class TestSimProcess : public QObject {
    Q_OBJECT

private slots:
    void servesAPseudoTerminal() {
        const QString program = qEnvironmentVariable("ES1WR_SIM");
        QVERIFY2(QFile::exists(program), "ES1WR_SIM must name the es1wr-sim binary");
        QTemporaryDir dir;
        const QString link = dir.filePath("board");

        QProcess sim;
        sim.start(program, {"--link", link, "--baud", "38400"});
        QVERIFY(sim.waitForStarted(kWaitMs));
        QDeadlineTimer deadline(kWaitMs);
        while (!sim.canReadLine() && !deadline.hasExpired())
            sim.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        const QString path = QString::fromUtf8(sim.readLine().trimmed());
        QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));
        QCOMPARE(QFile::symLinkTarget(link), path);

        const int fd = open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios settings{};
        QCOMPARE(tcgetattr(fd, &settings), 0);
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);

        QCOMPARE(write(fd, "K", 1), 1);
        QCOMPARE(readBytes(fd, 1), QByteArray("\x01", 1));

        // A request split over two writes is answered as a whole: skip ROM, then read the scratchpad.
        QCOMPARE(controlLine(sim, "temp 0 25"), QByteArray("ok temp 0 25"));
        QCOMPARE(write(fd, "!S\0!W\0\1\x0E", 8), 8);
        QTest::qWait(30);
        QCOMPARE(write(fd, "\x0B!R\0\x09", 5), 5);
        const QByteArray reply = readBytes(fd, 19);
        QCOMPARE(reply.size(), 19);
        QCOMPARE(reply.left(5), QByteArray::fromHex("010A0A0000")); // 85.0 °C: nothing converted yet

        // Master-slave on the same line: acknowledgement, then the reply on the address alone.
        QCOMPARE(write(fd, "\x80\x01K", 3), 3);
        QCOMPARE(readBytes(fd, 1), QByteArray("\x06", 1));
        QCOMPARE(write(fd, "\x80", 1), 1);
        QCOMPARE(readBytes(fd, 1), QByteArray("\x01", 1));

        QCOMPARE(controlLine(sim, "quit"), QByteArray("ok quit"));
        QVERIFY(sim.waitForFinished(kWaitMs));
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        close(fd);
    }

    // With a converter's latency timer, what the board sends waits in the converter for the whole timer: a short
    // reply point to point, and both the acknowledgement and the reply of a master-slave query.
    void usbLatencyTimer_data() {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::newRow("point to point") << QList<QByteArray>{"K"} << QList<QByteArray>{"\x01"};
        QTest::newRow("master-slave") << QList<QByteArray>{"\x80\x01K", "\x80"} << QList<QByteArray>{"\x06", "\x01"};
    }
    void usbLatencyTimer() {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QList<QByteArray>, replies);
        constexpr int kTimerMs = 40;
        Sim sim;
        const QByteArray path = sim.start({"--usb-latency", QString::number(kTimerMs)});
        QVERIFY(!path.isEmpty());
        const int fd = openRaw(path);
        QVERIFY(fd >= 0);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(writeAll(fd, requests[i]));
            QCOMPARE(readBytes(fd, int(replies[i].size())), replies[i]);
            QVERIFY2(clock.elapsed() >= kTimerMs, qPrintable(QString::number(clock.elapsed())));
        }
        close(fd);
    }

    // A reply that fills the converter's packet goes to the program as soon as its last byte is in, not at the
    // end of the timer; the byte after it waits a timer of its own.
    void usbPacketGoesAtOnce() {
        constexpr int kTimerMs = 255; // far longer than the 16 bytes take on the wire
        Sim sim;
        const QByteArray path = sim.start({"--usb-latency", QString::number(kTimerMs), "--usb-buffer", "16"});
        QVERIFY(!path.isEmpty());
        const int fd = openRaw(path);
        QVERIFY(fd >= 0);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeAll(fd, QByteArray("!L\0K", 4))); // the ROM code's 16 nibbles, then K's 1
        const QByteArray packet = readBytes(fd, 16);
        QCOMPARE(packet.size(), 16);
        QCOMPARE(packet.left(2), QByteArray::fromHex("0001")); // family 0x10, low nibble first
        pollfd waiting{fd, POLLIN, 0};
        QCOMPARE(poll(&waiting, 1, 0), 0); // K's answer is still in the converter
        QCOMPARE(readBytes(fd, 1), QByteArray("\x01"));
        QVERIFY2(clock.elapsed() >= kTimerMs, qPrintable(QString::number(clock.elapsed())));
        close(fd);
    }

    // The board hears a request once its bytes have crossed the wire, works on the 1-Wire line, and answers with
    // bytes that take their time too: the reply never comes sooner than all of that, and the board's counters say
    // what went over the wire and how long its work took.
    void pacedBothWays_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("replySize");
        QTest::addColumn<int>("bits");   // a character's
        QTest::addColumn<int>("workUs"); // reset 960 us, 70 us a bit slot
        const QByteArray matchRom = QByteArray("!M\0", 3) + QByteArray::fromHex("00010D040A02010601000800000003 04");
        QTest::newRow("K, point to point, 1200") << 1200 << QByteArray("K") << 1 << 10 << 0;
        QTest::newRow("Read ROM, point to point, 1200") << 1200 << QByteArray("!L\0", 3) << 16 << 10 << 6000;
        QTest::newRow("Read ROM, point to point, 38400") << 38400 << QByteArray("!L\0", 3) << 16 << 10 << 6000;
        QTest::newRow("Match ROM frame, master-slave, 1200")
            << 1200 << QByteArray("\x80\x13", 2) + matchRom << 1 << 11 << 6000;
        QTest::newRow("Skip ROM frame, master-slave, 9600") << 9600 << QByteArray("\x80\x03!S\0", 5) << 1 << 11 << 1520;
    }
    void pacedBothWays() {
        QFETCH(int, baud);
        QFETCH(QByteArray, request);
        QFETCH(int, replySize);
        QFETCH(int, bits);
        QFETCH(int, workUs);
        Sim sim;
        const QByteArray path = sim.start({"--baud", QString::number(baud), "--collisions", "fail"});
        QVERIFY(!path.isEmpty());
        const int fd = openRaw(path);
        QVERIFY(fd >= 0);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeAll(fd, request));
        QCOMPARE(readBytes(fd, replySize).size(), replySize);
        const qint64 elapsedUs = clock.nsecsElapsed() / 1000;
        const qint64 wireUs = qint64(request.size() + replySize) * bits * 1'000'000 / baud;
        QVERIFY2(
            elapsedUs >= wireUs + workUs,
            qPrintable(QStringLiteral("%1 us, the wire and the work take %2").arg(elapsedUs).arg(wireUs + workUs)));
        const QByteArray status = sim.control("status");
        QVERIFY2(status.contains(" rx=" + QByteArray::number(request.size()) + " tx=" + QByteArray::number(replySize) +
                                 " collisions=0 work.us=" + QByteArray::number(workUs) + " "),
                 status.constData());
        close(fd);
        QCOMPARE(sim.control("quit"), QByteArray("ok quit"));
        QCOMPARE(sim.finished(), 0);
    }

    // Two ends driving the bus at once: the program sending while a board's answer is on the wire. Each collision
    // is counted once and logged with who collided, and --collisions fail turns any into exit code 3; a program that
    // waits for each answer before it sends again has none.
    void collisions_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QList<int>>("answers"); // bytes read after each write
        QTest::addColumn<int>("collisions");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("exitCode");
        const QList<QByteArray> inTurn{"\x80\x01K", "\x80", "\x81\x01K", "\x81"};
        const QList<QByteArray> overlapping{"\x80\x01K\x81\x01K", "\x80", "\x81"};
        const QByteArray readRom("\x80\x03!L\0", 5);
        // The poll for 129 is written after the first byte of 128's reply has come, while 15 more are on the wire.
        const QList<QByteArray> pollDuringReply{readRom, "\x80", "\x81"};
        // Both boards hold a reply; polled back to back, 128 answers on top of the poll for 129, and 129 on top of 128.
        const QList<QByteArray> twoAnswers{readRom, "\x81\x01K", "\x80\x81"};
        QTest::newRow("each answer awaited") << inTurn << QList<int>{1, 1, 1, 1} << 0 << "fail" << 0;
        QTest::newRow("a frame for 129 while 128 acknowledges")
            << overlapping << QList<int>{2, 1, 1} << 1 << "fail" << 3;
        QTest::newRow("the same, only counted") << overlapping << QList<int>{2, 1, 1} << 1 << "count" << 0;
        QTest::newRow("a poll for 129 while 128 sends its reply")
            << pollDuringReply << QList<int>{1, 1, 15} << 1 << "fail" << 3;
        QTest::newRow("two boards answering at once") << twoAnswers << QList<int>{1, 1, 17} << 2 << "fail" << 3;
    }
    void collisions() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QList<int>, answers);
        QFETCH(int, collisions);
        QFETCH(QString, policy);
        QFETCH(int, exitCode);
        Sim sim;
        const QByteArray path = sim.start({"--boards", "128,129", "--baud", "1200", "--collisions", policy});
        QVERIFY(!path.isEmpty());
        const int fd = openRaw(path);
        QVERIFY(fd >= 0);
        for (qsizetype i = 0; i < writes.size(); ++i) {
            QVERIFY(writeAll(fd, writes[i]));
            QCOMPARE(readBytes(fd, answers[i]).size(), answers[i]);
        }
        QVERIFY(sim.control("board 129 status").contains(" collisions=" + QByteArray::number(collisions) + " "));
        close(fd);
        QCOMPARE(sim.control("quit"), QByteArray("ok quit"));
        QCOMPARE(sim.finished(), exitCode);
        const QByteArray log = sim.logText + sim.process.readAllStandardError();
        QCOMPARE(log.count("es1wr-sim: collision: "), collisions);
        if (collisions > 0)
            QVERIFY2(log.contains("board 128 (") && log.contains("frame for 129 ("), log.constData());
    }

    // A line is at most 4096 bytes: a longer one gets one error line, costs no more than reading it, and the line
    // after it is answered as usual.
    void overLongLine_data() {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray atLimit = "k" + QByteArray(4094, ' ') + "7";
        const QByteArray tooLong = QByteArray(4097, 'x');
        const QByteArray huge = QByteArray(16 << 20, '\xFF');
        const QByteArray refused = "error line longer than 4096 bytes";
        QTest::newRow("stdin, 4096 bytes") << false << atLimit << QByteArray("ok k 7");
        QTest::newRow("stdin, 4097 bytes") << false << tooLong << refused;
        QTest::newRow("stdin, 16 MiB") << false << huge << refused;
        QTest::newRow("socket, 4096 bytes") << true << atLimit << QByteArray("ok k 7");
        QTest::newRow("socket, 4097 bytes") << true << tooLong << refused;
        QTest::newRow("socket, 16 MiB") << true << huge << refused;
    }
    void overLongLine() {
        QFETCH(bool, socket);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        QTemporaryDir dir;
        const QString control = dir.filePath("control");
        Sim sim;
        QVERIFY(!sim.start({"--control", control}).isEmpty());
        const int client = connectTo(control);
        QVERIFY(client >= 0);
        const long ticksBefore = cpuTicks(sim.pid());

        const QByteArray input = line + "\nk 8\n";
        QList<QByteArray> answers;
        if (socket) {
            QVERIFY(writeAll(client, input));
            answers << readLine(client) << readLine(client);
        } else {
            sim.process.write(input);
            answers << sim.stdoutLine() << sim.stdoutLine();
        }
        QCOMPARE(answers[0], answer);
        QCOMPARE(answers[1], QByteArray("ok k 8"));
        // Rescanning the whole line after every read cost seconds of CPU for 16 MiB; scanning once, a few ticks.
        const long ticks = cpuTicks(sim.pid()) - ticksBefore;
        QVERIFY2(ticks < 50, qPrintable(QString::number(ticks)));
        close(client);
    }

    // Only the user who started the board (or root) drives it, whatever the umask: the socket is created 0600, and a
    // client of another uid that gets past the mode anyway is sent away.
    void controlSocketAccess_data() {
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("openedUpByHand");
        QTest::addColumn<int>("outcome");
        QTest::newRow("the owner") << false << false << int(Answered);
        QTest::newRow("another user") << true << false << int(ConnectRefused);
        QTest::newRow("another user, socket made 0666 by hand") << true << true << int(SentAway);
    }
    void controlSocketAccess() {
        QFETCH(bool, otherUser);
        QFETCH(bool, openedUpByHand);
        QFETCH(int, outcome);
        if (otherUser && geteuid() != 0)
            QSKIP("acting as another user needs root");
        QTemporaryDir dir;
        // Anyone may reach the socket's directory, so the socket's own mode is what keeps others out.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ExeGroup | QFile::ExeOther));
        const QString control = dir.filePath("control");
        Sim sim;
        QVERIFY(!sim.start({"--control", control}, [] { umask(0); }).isEmpty());
        struct stat info {};
        QCOMPARE(lstat(QFile::encodeName(control).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 07777, 0600u);
        QCOMPARE(info.st_uid, geteuid());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"control"}); // nothing left over from creating it
        if (openedUpByHand)
            QCOMPARE(chmod(QFile::encodeName(control).constData(), 0666), 0);

        // The client runs in a child that may take another uid; its exit code is the outcome.
        const sockaddr_un address = socketAddress(control);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (otherUser && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                _exit(100);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                _exit(errno == EACCES ? ConnectRefused : 101);
            if (write(fd, "k 3\n", 4) != 4)
                _exit(SentAway); // closed on us already
            pollfd waiting{fd, POLLIN, 0};
            char answer[16] = {};
            if (poll(&waiting, 1, kWaitMs) != 1)
                _exit(102);
            const ssize_t count = read(fd, answer, sizeof answer - 1);
            if (count <= 0)
                _exit(SentAway);
            _exit(std::strcmp(answer, "ok k 3\n") == 0 ? Answered : 103);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), outcome);
        if (outcome == SentAway)
            QVERIFY(sim.waitLog("uid 65534").contains("refused"));
        QCOMPARE(sim.control("status").contains(" k=3 "), outcome == Answered);
    }

    // One board per control path: a second es1wr-sim refuses a path where a board answers, replaces only a dead
    // socket, and neither removes a socket at exit that is not its own.
    void controlPathTaken_data() {
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("secondServes");
        QTest::addColumn<QByteArray>("owner"); // what answers on the path in the end: a board's k, or a file's text
        QTest::newRow("a live board") << int(LiveBoard) << false << QByteArray("k=11");
        QTest::newRow("a dead board's socket") << int(StaleSocket) << true << QByteArray("k=22");
        QTest::newRow("a plain file") << int(PlainFile) << false << QByteArray("notes");
        QTest::newRow("the first board's socket moved away, then the first quits")
            << int(MovedAway) << true << QByteArray("k=22");
    }
    void controlPathTaken() {
        QFETCH(int, taken);
        QFETCH(bool, secondServes);
        QFETCH(QByteArray, owner);
        QTemporaryDir dir;
        const QString control = dir.filePath("control");
        const QByteArray name = QFile::encodeName(control);

        Sim first;
        if (taken == LiveBoard || taken == MovedAway)
            QVERIFY(!first.start({"--control", control, "--k", "11"}).isEmpty());
        if (taken == StaleSocket) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = socketAddress(control);
            QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            close(fd);
        }
        if (taken == PlainFile) {
            QFile file(control);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        if (taken == MovedAway)
            QCOMPARE(rename(name.constData(), (name + ".old").constData()), 0);

        Sim second;
        const QByteArray line = second.start({"--control", control, "--k", "22"});
        if (secondServes) {
            QVERIFY(!line.isEmpty());
        } else {
            QCOMPARE(second.finished(), 1);
            QVERIFY(second.waitLog(name).contains(name));
        }
        if (taken == MovedAway) {
            QCOMPARE(first.control("quit"), QByteArray("ok quit"));
            QCOMPARE(first.finished(), 0);
        }

        if (taken == PlainFile) {
            QFile file(control);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), owner);
            return;
        }
        const int client = connectTo(control);
        QVERIFY2(client >= 0, std::strerror(errno));
        QVERIFY(ask(client, "status").contains(" " + owner + " "));
        close(client);
    }

    // Out of file descriptors, a pending client cannot be accepted and the listening socket stays readable: the
    // board stops polling it for a while instead of spinning, and goes on answering the clients it has.
    void outOfDescriptorsDoesNotSpin() {
        QTemporaryDir dir;
        const QString control = dir.filePath("control");
        Sim sim;
        QVERIFY(!sim.start({"--control", control}).isEmpty());
        const int first = connectTo(control);
        QVERIFY(first >= 0);
        QCOMPARE(ask(first, "k 4"), QByteArray("ok k 4"));

        // The limit is its lowest free descriptor: the next accept fails with EMFILE.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(sim.pid()));
        QSet<int> open;
        for (const QString& entry : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            open.insert(entry.toInt());
        rlim_t lowestFree = 0;
        while (open.contains(int(lowestFree)))
            ++lowestFree;
        const rlimit limit{lowestFree, lowestFree};
        QCOMPARE(prlimit(pid_t(sim.pid()), RLIMIT_NOFILE, &limit, nullptr), 0);
        const int second = connectTo(control); // queued by the kernel, never accepted
        QVERIFY(second >= 0);

        const long before = cpuTicks(sim.pid());
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(100);
            QCOMPARE(ask(first, "k " + QByteArray::number(i)), "ok k " + QByteArray::number(i));
        }
        // A busy loop burns about a tick per 10 ms; the second took about 100 of them before.
        const long ticks = cpuTicks(sim.pid()) - before;
        QVERIFY2(ticks < 20, qPrintable(QString::number(ticks)));
        QVERIFY(sim.waitLog("descriptors").contains("out of file descriptors"));

        // A descriptor comes free: the waiting client is taken in.
        close(first);
        QCOMPARE(ask(second, "k 9"), QByteArray("ok k 9"));
        close(second);
    }

    void versionAndHelp_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("--version") << "--version" << QByteArray("es1wr-sim 1.");
        QTest::newRow("-V") << "-V" << QByteArray("es1wr-sim 1.");
        QTest::newRow("--help") << "--help" << QByteArray("usage: es1wr-sim");
    }

    // Answered on stdout with exit 0, nothing served.
    void versionAndHelp() {
        QFETCH(QString, option);
        QFETCH(QByteArray, said);
        QProcess sim;
        sim.start(qEnvironmentVariable("ES1WR_SIM"), {option});
        QVERIFY(sim.waitForFinished(kWaitMs));
        QCOMPARE(sim.exitCode(), 0);
        const QByteArray out = sim.readAllStandardOutput();
        QVERIFY2(out.startsWith(said), out.constData());
        QCOMPARE(sim.readAllStandardError(), QByteArray());
    }

    void terminalOnStdin_data() {
        QTest::addColumn<bool>("background");
        QTest::newRow("started with & in a shell with job control") << true;
        QTest::newRow("in the terminal's foreground") << false;
    }

    // The board on an interactive shell's terminal (script(1) gives the shell one): in the foreground it reads the
    // commands typed there; in the background it leaves the terminal to the shell, where a read would have stopped
    // it (SIGTTIN) at the first key pressed, and with it the line it serves.
    void terminalOnStdin() {
        QFETCH(bool, background);
        if (QStandardPaths::findExecutable("script").isEmpty() || QStandardPaths::findExecutable("bash").isEmpty())
            QSKIP("needs script(1) and bash");
        QTemporaryDir dir;
        const QString control = dir.filePath("control");
        const QString board = QStringLiteral("'%1' --link '%2' --control '%3'")
                                  .arg(qEnvironmentVariable("ES1WR_SIM"), dir.filePath("board"), control);
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SHELL", "/bin/bash");
        shell.setProcessEnvironment(env);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start("script", {"-qfec", background ? "set -m; " + board + " & wait" : board, "/dev/null"});
        QVERIFY(shell.waitForStarted(kWaitMs));
        QByteArray seen;
        const auto waitFor = [&shell, &seen](const QByteArray& text) {
            QDeadlineTimer deadline(kWaitMs);
            while (!seen.contains(text) && !deadline.hasExpired() && shell.state() == QProcess::Running) {
                shell.waitForReadyRead(100);
                seen += shell.readAll();
            }
            return seen.contains(text);
        };
        QVERIFY2(waitFor("/dev/pts/"), seen.constData());
        const int fd = connectTo(control);
        QVERIFY(fd >= 0);
        shell.write("k 7\n"); // typed on the terminal
        if (background) {
            QVERIFY2(waitFor("not read"), seen.constData());
            QTest::qWait(200);
            QCOMPARE(ask(fd, "k 8"), QByteArray("ok k 8")); // not stopped: it still serves
        } else {
            QVERIFY2(waitFor("ok k 7"), seen.constData());
        }
        QCOMPARE(ask(fd, "quit"), QByteArray("ok quit"));
        close(fd);
        QVERIFY(shell.waitForFinished(kWaitMs));
        QVERIFY2(!seen.contains("ok k 7") || !background, seen.constData());
    }
};

QTEST_GUILESS_MAIN(TestSimProcess)
#include "test_sim_process.moc"
