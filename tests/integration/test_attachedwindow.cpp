// The window on a line that es1wr-cli watch holds: it attaches to the watch, shows the board through it, writes
// through it where the watch allows, says in words why it does not attach, and holds the line itself when the watch
// dies.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "firstrun.h"
#include "link/lnkioport.h"
#include "simprocess.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace es1wr;

namespace {

// Generous for a loaded machine: a first conversion, a holder that starts, a line taken over.
constexpr int kSettle = 15000;

template <typename T> T* control(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    if (!c)
        qFatal("no control %s", name);
    return c;
}

StartOptions onCom1(const SimProcess& sim) {
    StartOptions options;
    options.devices[0] = sim.link();
    return options;
}

// es1wr-cli watch holding the virtual board's line, serving it once it says so. Its own sweeps are a minute apart:
// what the window gets faster than that, it gets at its own rhythm. None when it does not serve.
std::unique_ptr<QProcess> startHolder(const SimProcess& sim, const QStringList& more = {}) {
    auto watch = std::make_unique<QProcess>();
    watch->start(qEnvironmentVariable("ES1WR_CLI"),
                 QStringList{"watch", "-v", "--device", sim.link(), "--interval", "60"} + more);
    QString err;
    const auto serving = [&] {
        err += QString::fromUtf8(watch->readAllStandardError());
        return err.contains("serving the line on");
    };
    if (!QTest::qWaitFor(serving, kSettle)) {
        qWarning().noquote() << err;
        return nullptr;
    }
    return watch;
}

QString holderName(const QProcess& watch) {
    return QStringLiteral("es1wr-cli watch (pid %1)").arg(watch.processId());
}

// A threshold edit of channel 1 as the user makes it: the button, the two values, the button again.
void editThresholds(TEs1WrFrm& frm, const QString& th, const QString& tl) {
    auto* button = control<QPushButton>(frm, "TSet1Btn");
    QTest::mouseClick(button, Qt::LeftButton);
    auto* thEdit = control<QLineEdit>(frm, "TH1Wn");
    auto* tlEdit = control<QLineEdit>(frm, "TL1Wn");
    thEdit->selectAll();
    QTest::keyClicks(thEdit, th);
    tlEdit->selectAll();
    QTest::keyClicks(tlEdit, tl);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestAttachedWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    // Attached: the status line names the holder, the panels show the board at the window's own rhythm and a write
    // reaches the EEPROM through the holder; the holder killed, the window opens the line and the panels go on.
    void attachesAndTakesOverWhenTheHolderDies();
    // A holder that takes no writes, and one that polls at another baud rate: said in words, nothing written,
    // nothing polled; the window's settings made to match, it attaches.
    void refusalsSaidInWords();
    // The window that holds a bus serves it: a read and a watch of another board attach to it, and the window's
    // panels, history and events stay those of its own board.
    void windowServesItsLine();
};

void TestAttachedWindow::attachesAndTakesOverWhenTheHolderDies() {
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    const auto watch = startHolder(sim, {"--allow-attached-set"});
    QVERIFY(watch);
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    QSignalSpy shown(&frm, &TEs1WrFrm::cycleShown);
    const QString attached = QStringLiteral(": attached to %1, polling, ").arg(holderName(*watch));
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusText().contains(attached), qPrintable(frm.statusText()), kSettle);
    QVERIFY2(frm.statusText().endsWith(" ms a cycle"), qPrintable(frm.statusText()));
    QVERIFY(frm.attached());
    QVERIFY(!frm.monitor().polling());
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp1Wn")->text(), QString("21.5"), kSettle);
    QCOMPARE(control<QLabel>(frm, "RomCd1Wn")->text(), SimProcess::romText(sim.status().value("ch0.rom")));
    // The holder sweeps once a minute: these come at the window's pause after each cycle.
    const qsizetype before = shown.size();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= before + 10, kSettle);
    QVERIFY(sim.command("temp 0 23").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp1Wn")->text(), QString("23.0"), kSettle);

    // A write through the holder, which allows it: it reaches the EEPROM and comes back into the edits.
    editThresholds(frm, "30", "-5");
    QCOMPARE(frm.panel(0).editState(), SensorPanel::EditState::WritePending);
    QTRY_COMPARE_WITH_TIMEOUT(sim.status().value("ch0.eeprom.th"), QString("30"), kSettle);
    QCOMPARE(sim.status().value("ch0.eeprom.tl"), QString("-5"));
    QTRY_COMPARE_WITH_TIMEOUT(control<QLineEdit>(frm, "TH1Wn")->text(), QString("      30"), kSettle);
    QCOMPARE(frm.panel(0).editState(), SensorPanel::EditState::Idle);

    // The holder killed: the window opens the line itself and its panels go on.
    ::kill(static_cast<pid_t>(watch->processId()), SIGKILL);
    QVERIFY(watch->waitForFinished(kSettle));
    QTRY_VERIFY_WITH_TIMEOUT(frm.monitor().polling(), kSettle);
    QVERIFY(!frm.attached());
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusText().endsWith(" ms a cycle") && !frm.statusText().contains(": attached to"),
                              qPrintable(frm.statusText()), kSettle);
    QVERIFY2(frm.statusText().contains(": polling, "), qPrintable(frm.statusText()));
    QVERIFY(sim.command("temp 0 -7.5").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp1Wn")->text(), QString("-7.5"), kSettle);
}

void TestAttachedWindow::refusalsSaidInWords() {
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    const auto watch = startHolder(sim);
    QVERIFY(watch);
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusText().contains("attached to " + holderName(*watch)),
                              qPrintable(frm.statusText()), kSettle);
    QTRY_VERIFY_WITH_TIMEOUT(control<QPushButton>(frm, "TSet1Btn")->isEnabled(), kSettle);

    // The holder takes no writes from other programs: the window says what to do, and shows nothing as written.
    editThresholds(frm, "40", "1");
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusBar()->currentMessage().contains("start it with --allow-attached-set"),
                              qPrintable(frm.statusBar()->currentMessage()), kSettle);
    QVERIFY2(frm.statusBar()->currentMessage().startsWith("Sensor 1: nothing written: " + holderName(*watch)),
             qPrintable(frm.statusBar()->currentMessage()));
    QCOMPARE(frm.panel(0).editState(), SensorPanel::EditState::Idle);
    QTRY_COMPARE_WITH_TIMEOUT(control<QLineEdit>(frm, "TH1Wn")->text(), QString("      75"), kSettle);
    QCOMPARE(sim.status().value("ch0.eeprom.th"), QString("75"));

    // Another baud rate than the holder's: said, with what to choose, and nothing is asked of the line.
    QSignalSpy shown(&frm, &TEs1WrFrm::cycleShown);
    control<QRadioButton>(frm, "BaudSel3")->click(); // 9600 baud
    const QString refusal =
        QStringLiteral(": held by %1 at 19200 baud: choose 19200 baud to attach").arg(holderName(*watch));
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusText().endsWith(refusal), qPrintable(frm.statusText()), kSettle);
    QVERIFY(!frm.monitor().polling());
    const qsizetype atRefusal = shown.size();
    QTest::qWait(1500);
    QCOMPARE(shown.size(), atRefusal);

    // Chosen as the holder polls, the window attaches again.
    control<QRadioButton>(frm, "BaudSel4")->click(); // 19200 baud
    QTRY_VERIFY2_WITH_TIMEOUT(frm.statusText().contains(": attached to " + holderName(*watch) + ", polling, "),
                              qPrintable(frm.statusText()), kSettle);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() > atRefusal + 2, kSettle);
    ::kill(static_cast<pid_t>(watch->processId()), SIGTERM);
    QVERIFY(watch->waitForFinished(kSettle));
}

void TestAttachedWindow::windowServesItsLine() {
    SimProcess sim({"--boards", "130,131"});
    QVERIFY(sim.started());
    StartOptions options = onCom1(sim);
    options.mode = LinkSettings::Mode::MasterSlave;
    options.address = 130;
    LnkioPort port;
    TEs1WrFrm frm(port, options);
    frm.show();
    QSignalSpy shown(&frm, &TEs1WrFrm::cycleShown);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 2, kSettle);
    const QStringList bus{"--device", sim.link(), "--mode", "ms1"};
    const auto run = [](const QStringList& arguments) {
        QProcess p;
        p.start(qEnvironmentVariable("ES1WR_CLI"), arguments);
        p.waitForFinished(kSettle * 2);
        return std::pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    const QString held =
        QStringLiteral("is held by es1wr (pid %1): attached to it").arg(QCoreApplication::applicationPid());
    const auto [readCode, read] = run(QStringList{"read", "--address", "131", "--format", "csv"} + bus);
    QCOMPARE(readCode, 0);
    QVERIFY2(read.contains(held) && read.contains(",131,"), qPrintable(read));
    const auto [watchCode, watch] =
        run(QStringList{"watch", "--address", "131", "--interval", "0.3", "--count", "4", "--format", "csv"} + bus);
    QCOMPARE(watchCode, 0);
    QCOMPARE(watch.count(",131,"), 8);
    QVERIFY(frm.monitor().polling());
    for (const QList<QVariant>& cycle : shown)
        QCOMPARE(cycle.at(0).value<CycleResult>().id.address, 130);
    QCOMPARE(control<QLabel>(frm, "RomCd1Wn")->text(), SimProcess::romText(sim.status(130).value("ch0.rom")));
}

QTEST_MAIN(TestAttachedWindow)
#include "test_attachedwindow.moc"
