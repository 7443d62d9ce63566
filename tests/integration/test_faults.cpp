// What the window shows when the line misbehaves, and that it recovers without a restart.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "cyclelog.h"
#include "firstrun.h"
#include "link/lnkioport.h"
#include "simprocess.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace es1wr;

namespace {

constexpr int kSettle = 8000;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Rig {
    SimProcess& sim;
    TEs1WrFrm& frm;
    QLabel* rom() const { return frm.findChild<QLabel*>("RomCd1Wn"); }
    QLabel* temperature() const { return frm.findChild<QLabel*>("Temp1Wn"); }
    QLabel* release() const { return frm.findChild<QLabel*>("FwrLb"); }
    bool shown() const { return !rom()->text().isEmpty() && release()->text() == "1.3"; }
    bool absent() const {
        return rom()->text().isEmpty() && frm.findChild<QLabel*>("RomCd2Wn")->text().isEmpty() &&
               release()->text().isEmpty();
    }
};

using Step = std::function<void(Rig&)>;

void command(Rig& r, const QString& line) {
    QVERIFY2(r.sim.command(line).startsWith("ok"), qPrintable(line));
}

// The window started with this device as COM1 (--com1), as a user starts it.
StartOptions onCom1(const QString& device) {
    StartOptions options;
    options.devices[0] = device;
    return options;
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void lineFaults_data();
    void lineFaults();
    void refusedDevices_data();
    void refusedDevices();
    void lineThatTakesNoOutput();
    void hangUpAndNewLine_data();
    void hangUpAndNewLine();
};

void TestFaults::lineFaults_data() {
    QTest::addColumn<int>("mode");     // link mode chosen in the window
    QTest::addColumn<Step>("fault");   // what goes wrong
    QTest::addColumn<bool>("absent");  // whether the window then shows no board
    QTest::addColumn<Step>("healing"); // what puts the line right again

    const Step nothing = [](Rig&) {};
    QTest::newRow("silent board") << 0 << Step([](Rig& r) { command(r, "silent 1"); }) << true
                                  << Step([](Rig& r) { command(r, "silent 0"); });
    // A reply later than the time-out: the following cycles must line up again once it is on time.
    QTest::newRow("late replies") << 0 << Step([](Rig& r) { command(r, "latency 120"); }) << true
                                  << Step([](Rig& r) { command(r, "latency 0"); });
    QTest::newRow("late replies, master-slave")
        << 1 << Step([](Rig& r) { command(r, "latency 60"); }) << true << Step([](Rig& r) { command(r, "latency 0"); });
    QTest::newRow("stray noise") << 0 << Step([](Rig& r) {
        for (int i = 0; i < 5; ++i) {
            command(r, "noise 40");
            QTest::qWait(150);
        }
    }) << false << nothing;
    QTest::newRow("stray noise, master-slave") << 2 << Step([](Rig& r) {
        for (int i = 0; i < 5; ++i) {
            command(r, "noise 300");
            QTest::qWait(150);
        }
    }) << false << nothing;
    QTest::newRow("lost replies") << 0 << Step([](Rig& r) {
        for (int i = 0; i < 5; ++i) {
            command(r, "drop-reply");
            QTest::qWait(60);
        }
    }) << false << nothing;
    QTest::newRow("lost replies, master-slave") << 1 << Step([](Rig& r) {
        for (int i = 0; i < 5; ++i) {
            command(r, "drop-reply");
            QTest::qWait(60);
        }
    }) << false << nothing;
    // The line hangs up; the library must neither spin nor need a restart when it comes back.
    QTest::newRow("hang-up") << 0 << Step([](Rig& r) {
        command(r, "hangup");
        QTRY_VERIFY_WITH_TIMEOUT(r.absent(), kSettle);
        const double before = cpuSeconds();
        QTest::qWait(1500);
        QVERIFY2(cpuSeconds() - before < 0.3, "polling a dead line must not spin");
    }) << true << Step([](Rig& r) { command(r, "reopen"); });
}

void TestFaults::lineFaults() {
    QFETCH(int, mode);
    QFETCH(Step, fault);
    QFETCH(bool, absent);
    QFETCH(Step, healing);

    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim.link()));
    frm.show();
    for (QRadioButton* b : frm.findChildren<QRadioButton*>())
        if ((mode == 1 && b->text().contains("MRV")) || (mode == 2 && b->text().contains("generic")))
            b->click();
    Rig rig{sim, frm};
    QTRY_VERIFY_WITH_TIMEOUT(rig.shown(), kSettle);
    QTRY_COMPARE_WITH_TIMEOUT(rig.temperature()->text(), QString("21.5"), kSettle);

    fault(rig);
    if (QTest::currentTestFailed())
        return;
    if (absent)
        QTRY_VERIFY_WITH_TIMEOUT(rig.absent(), kSettle);
    healing(rig);
    // Back to the board's own values: nothing left over from the fault is shown as a reading.
    // (After a silent board the sensors may have been powered down: the temperature waits for a conversion.)
    QTRY_VERIFY_WITH_TIMEOUT(rig.shown(), kSettle);
    QTRY_COMPARE_WITH_TIMEOUT(rig.temperature()->text(), QString("21.5"), kSettle);
    QTest::qWait(500);
    QCOMPARE(rig.temperature()->text(), QString("21.5"));
    QCOMPARE(frm.findChild<QLineEdit*>("TH1Wn")->text(), QString("      75"));
}

void TestFaults::refusedDevices_data() {
    QTest::addColumn<QString>("device");
    QTest::newRow("regular file") << "file";
    QTest::newRow("/dev/null") << "/dev/null";
    QTest::newRow("port held by another program") << "held";
}

// What is not a free serial line is refused, and shows as a silent board.
void TestFaults::refusedDevices() {
    QFETCH(QString, device);
    SimProcess sim;
    QVERIFY(sim.started());
    QTemporaryDir dir;
    QString path = device;
    int holder = -1;
    if (device == "file") {
        path = dir.filePath("com1");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (device == "held") {
        path = sim.link();
        holder = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(path));
    frm.show();
    Rig rig{sim, frm};
    QTest::qWait(1500);
    QVERIFY(rig.absent());
    QVERIFY(!frm.findChild<QLabel*>("FwTitLb")->isEnabled());
    if (device == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().isEmpty()); // nothing was written into it
    }
    if (holder >= 0) {
        // Once the other program lets go, the library takes the port by itself.
        ::close(holder);
        QTRY_VERIFY_WITH_TIMEOUT(rig.shown(), kSettle);
    }
}

// A peer that stops reading (a bridge, a stuck adapter): the monitor says so once, and its cycles go on as
// with a silent board instead of waiting on every byte.
void TestFaults::lineThatTakesNoOutput() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    auto closeMaster = qScopeGuard([master] { ::close(master); });
    QCOMPARE(grantpt(master), 0);
    QCOMPARE(unlockpt(master), 0);
    const QByteArray slave = ptsname(master);
    termios tio{};
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    LnkioPort port;
    QVERIFY(port.setDevice(1, QFile::decodeName(slave)));
    LineMonitor monitor(port);
    monitor.openLink(); // opening flushes the line: fill it afterwards
    // Fill the line from a second opening of its far end while nobody reads it.
    const int filler = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(filler >= 0);
    auto closeFiller = qScopeGuard([filler] { ::close(filler); });
    // The kernel moves written bytes on to the far end's buffer a moment later: fill until that is full too.
    const uint8_t block[1024] = {};
    for (bool tookMore = true; tookMore;) {
        tookMore = false;
        for (size_t chunk : {sizeof block, size_t(1)}) {
            while (::write(filler, block, chunk) > 0)
                tookMore = true;
        }
        QTest::qWait(50);
    }
    QSignalSpy statuses(&monitor, &LineMonitor::linkStatusChanged);
    CycleLog cycles;
    monitor.addSink(&cycles);
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 10, kSettle);
    monitor.stop();
    QVERIFY(!cycles.isEmpty() && !cycles.last().board.answering);
    int stalled = 0;
    for (const auto& s : statuses)
        stalled += s.at(0).value<LinkStatus>().code == LinkStatus::Code::OutputStalled;
    QCOMPARE(stalled, 1);
    QCOMPARE(statuses.last().at(0).value<LinkStatus>().text, QString("the line does not take output"));
}

void TestFaults::hangUpAndNewLine_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("point to point") << 0;
    QTest::newRow("master-slave, maker's converter") << 1;
    QTest::newRow("master-slave, generic converter") << 2;
}

// The board's line goes away and comes back two seconds later on a new pseudo-terminal (a USB adapter plugged in
// again): the link says it hung up, opens the line again by itself, and the board answers again.
void TestFaults::hangUpAndNewLine() {
    QFETCH(int, mode);
    SimProcess sim;
    QVERIFY(sim.started());
    LnkioPort port;
    QVERIFY(port.setDevice(1, sim.link()));
    LineMonitor monitor(port);
    LinkSettings settings;
    settings.mode = static_cast<LinkSettings::Mode>(mode);
    monitor.setSettings(settings);
    QSignalSpy statuses(&monitor, &LineMonitor::linkStatusChanged);
    CycleLog boards;
    monitor.addSink(&boards);
    const auto answeringSince = [&](qsizetype from) {
        for (qsizetype i = from; i < boards.size(); ++i)
            if (boards.at(i).board.answering)
                return true;
        return false;
    };
    monitor.start();
    auto stop = qScopeGuard([&] { monitor.stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(answeringSince(0), kSettle);

    QVERIFY(sim.command("hangup 2000").startsWith("ok"));
    const auto hungUpAt = [&]() -> qsizetype {
        for (qsizetype i = 0; i < statuses.size(); ++i)
            if (statuses.at(i).at(0).value<LinkStatus>().code == LinkStatus::Code::HungUp)
                return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hungUpAt() >= 0, kSettle);
    const qsizetype boardsAtHangUp = boards.size();
    QTRY_VERIFY_WITH_TIMEOUT(answeringSince(boardsAtHangUp), 3 * kSettle);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.last().at(0).value<LinkStatus>().code, LinkStatus::Code::Up, kSettle);
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
