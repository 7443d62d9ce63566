// The window ended by SIGTERM, SIGINT or SIGHUP: it ends as Exit ends it, and the line is given back as it was found.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "simprocess.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kSettleMs = 15000; // a loaded machine may take its time starting a window

// What another program finds when it opens the line.
struct LineState {
    int openError = 0; // errno of the open, or of taking the flock; 0 when both went through
    bool exclusive = false;
    termios settings{};
};

LineState lineState(const QString& path) {
    LineState s;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        s.openError = errno;
        return s;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        s.openError = errno;
    int excl = 0;
    if (::ioctl(fd, TIOCGEXCL, &excl) == 0)
        s.exclusive = excl != 0;
    ::tcgetattr(fd, &s.settings);
    ::close(fd); // also drops our flock
    return s;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace

class TestSignals : public QObject {
    Q_OBJECT
private slots:
    void endsAndGivesTheLineBack_data();
    void endsAndGivesTheLineBack();
};

void TestSignals::endsAndGivesTheLineBack_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("hangUpIgnored"); // started as nohup starts it
    QTest::addColumn<bool>("journal");       // stderr is the journal (a user service): lines carry their priority
    // Each signal in another link mode: the master-slave modes change the most settings (parity marks, 9 bits).
    QTest::newRow("SIGTERM, ms1") << int(SIGTERM) << "ms1" << false << false;
    QTest::newRow("SIGINT, p2p, to the journal") << int(SIGINT) << "p2p" << false << true;
    QTest::newRow("SIGHUP, ms2") << int(SIGHUP) << "ms2" << false << false;
    QTest::newRow("SIGHUP ignored at start, then SIGTERM") << int(SIGTERM) << "ms1" << true << false;
}

void TestSignals::endsAndGivesTheLineBack() {
    QFETCH(int, signal);
    QFETCH(QString, mode);
    QFETCH(bool, hangUpIgnored);
    QFETCH(bool, journal);
    SimProcess sim;
    QVERIFY(sim.started());
    const LineState before = lineState(sim.link());
    QCOMPARE(before.openError, 0);
    QVERIFY(!before.exclusive);

    QProcess window;
    window.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    if (hangUpIgnored)
        window.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    QTemporaryDir dir;
    const QString journalFile = dir.filePath("journal");
    if (journal) {
        QFile(journalFile).open(QIODevice::WriteOnly);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(journalFile).constData(), &st), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        window.setProcessEnvironment(env);
        window.setStandardErrorFile(journalFile, QIODevice::Append);
    }
    const QString program = QFileInfo(qEnvironmentVariable("ES1WR_SIM")).dir().filePath("es1wr");
    window.start(program, {"--com1", sim.link(), "--port", "1", "--baud", "9600", "--mode", mode, "--address", "128",
                           "--no-history"});
    QVERIFY(window.waitForStarted(5000));
    // Polling: the board has heard a few cycles' worth of requests, and the line is ours alone.
    QTRY_VERIFY_WITH_TIMEOUT(sim.status().value("rx").toInt() > 100, kSettleMs);
    const LineState during = lineState(sim.link());
    // Held: by TIOCEXCL where the line has it, by the flock everywhere (a pseudo-terminal gets no TIOCEXCL).
    QVERIFY(during.exclusive || during.openError == EBUSY || during.openError == EWOULDBLOCK);
    QVERIFY(!sameSettings(during.settings, before.settings) || during.openError != 0);

    if (hangUpIgnored) {
        QCOMPARE(::kill(static_cast<pid_t>(window.processId()), SIGHUP), 0);
        // Still polling a few cycles later.
        const int heard = sim.status().value("rx").toInt();
        QTRY_VERIFY_WITH_TIMEOUT(sim.status().value("rx").toInt() > heard + 100, kSettleMs);
        QCOMPARE(window.state(), QProcess::Running);
    }
    QCOMPARE(::kill(static_cast<pid_t>(window.processId()), signal), 0);
    QVERIFY(window.waitForFinished(kSettleMs));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit); // not killed by the signal
    QCOMPARE(window.exitCode(), 0);
    QFile journalLines(journalFile);
    const QByteArray err =
        journal && journalLines.open(QIODevice::ReadOnly) ? journalLines.readAll() : window.readAllStandardError();
    const QString ending = QStringLiteral("es1wr.app: ending on signal %1\n").arg(signal);
    QVERIFY2(err.contains(((journal ? "<6>" : "") + ending).toUtf8()), err.constData());

    const LineState after = lineState(sim.link());
    QCOMPARE(after.openError, 0);
    QVERIFY(!after.exclusive);
    QVERIFY(sameSettings(after.settings, before.settings));
}

QTEST_GUILESS_MAIN(TestSignals)
#include "test_signals.moc"
