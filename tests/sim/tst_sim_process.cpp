// The es1wr-sim program itself on a pseudo-terminal: start-up line, symlink, replies, control lines, quit.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        got.append(buffer, count);
    }
    return got;
}

QByteArray controlLine(QProcess& sim, const QByteArray& command) {
    sim.write(command + "\n");
    QDeadlineTimer deadline(kWaitMs);
    while (!sim.canReadLine() && !deadline.hasExpired())
        sim.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return sim.readLine().trimmed();
}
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
};

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_sim_process.moc"
