// The whole program against the virtual board: the window, the poll cycle, the link library and es1wr-sim.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "firstrun.h"
#include "history/historystore.h"
#include "link/lnkioport.h"
#include "simprocess.h"

#include <QChart>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace es1wr;

namespace {

// Polling starts with a conversion; its reading shows a cycle later. Generous for a loaded machine.
constexpr int kSettle = 8000;

template <typename T> T* control(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    if (!c)
        qFatal("no control %s", name);
    return c;
}

// The window started with the virtual board's terminal as COM1 (--com1), as a user starts it.
StartOptions onCom1(const SimProcess& sim) {
    StartOptions options;
    options.devices[0] = sim.link();
    return options;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void bothSensorsShown_data();
    void bothSensorsShown();
    void thresholdChangeReachesTheEepromAndComesBack();
    void sensorRemovedWhileEdited();
    void boardFallsSilentAndComesBack();
    void noPowerOnValueShown();
    void boardOnAnotherDeviceAndWhyItIsSilent();
    void helpAndWrongOptionsNeedNoDisplay();
    void historyRecordedAndCharted();
};

void TestEndToEnd::bothSensorsShown_data() {
    QTest::addColumn<QString>("mode"); // the radio button chosen in the window
    QTest::newRow("point to point") << "";
    QTest::newRow("master-slave") << "9 bit Master-Sl. (MRV 07 RS485 conv.)";
    QTest::newRow("master-slave, generic") << "9 bit Master-Sl. (generic RS485 conv.)";
}

void TestEndToEnd::bothSensorsShown() {
    QFETCH(QString, mode);
    SimProcess sim({"--address", "200", "--exec", "temp 0 21.5", "--exec", "temp 1 -3", "--release", "2.4"});
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    if (!mode.isEmpty()) {
        for (QRadioButton* b : frm.findChildren<QRadioButton*>())
            if (b->text() == mode)
                b->click();
        control<QComboBox>(frm, "NameSel")->setCurrentIndex(200 - 128);
    }
    const auto status = sim.status();
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp1Wn")->text(), QString("21.5"), kSettle);
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp2Wn")->text(), QString("-3.0"), kSettle);
    QCOMPARE(control<QLabel>(frm, "FwrLb")->text(), QString("2.4"));
    QVERIFY(control<QLabel>(frm, "FwTitLb")->isEnabled());
    QCOMPARE(control<QLabel>(frm, "RomCd1Wn")->text(), SimProcess::romText(status.value("ch0.rom")));
    QCOMPARE(control<QLabel>(frm, "RomCd2Wn")->text(), SimProcess::romText(status.value("ch1.rom")));
    QCOMPARE(control<QLineEdit>(frm, "TH1Wn")->text(), QString("      75"));
    QCOMPARE(control<QLineEdit>(frm, "TL1Wn")->text(), QString("      10"));
    // -3 °C is at or below TL 10: the second sensor is in alarm, the first is not.
    QTRY_COMPARE_WITH_TIMEOUT(frm.panel(1).alarmPicture(), SensorPanel::AlarmPicture::On, kSettle);
    QCOMPARE(frm.panel(0).alarmPicture(), SensorPanel::AlarmPicture::Off);
    QVERIFY(control<QPushButton>(frm, "TSet1Btn")->isEnabled());
}

void TestEndToEnd::thresholdChangeReachesTheEepromAndComesBack() {
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    auto* button = control<QPushButton>(frm, "TSet1Btn");
    auto* th = control<QLineEdit>(frm, "TH1Wn");
    auto* tl = control<QLineEdit>(frm, "TL1Wn");
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kSettle);

    QTest::mouseClick(button, Qt::LeftButton);
    th->selectAll();
    QTest::keyClicks(th, "30");
    tl->selectAll();
    QTest::keyClicks(tl, "-5");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(frm.panel(0).editState(), SensorPanel::EditState::WritePending);

    QTRY_COMPARE_WITH_TIMEOUT(sim.status().value("ch0.eeprom.th"), QString("30"), kSettle);
    QCOMPARE(sim.status().value("ch0.eeprom.tl"), QString("-5"));
    // The next readings bring the sensor's own values back into the edits.
    QTRY_COMPARE_WITH_TIMEOUT(th->text(), QString("      30"), kSettle);
    QCOMPARE(tl->text(), QString("      -5"));
    QVERIFY(button->isEnabled());
    QCOMPARE(frm.panel(0).editState(), SensorPanel::EditState::Idle);
}

void TestEndToEnd::sensorRemovedWhileEdited() {
    SimProcess sim;
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    auto* button = control<QPushButton>(frm, "TSet2Btn");
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kSettle);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(frm.panel(1).editState(), SensorPanel::EditState::Editing);

    QCOMPARE(sim.command("present 1 0"), QString("ok present 1 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!button->isEnabled(), kSettle);
    QCOMPARE(frm.panel(1).editState(), SensorPanel::EditState::Idle);
    QCOMPARE(button->text(), QString("Change TH && TL"));
    QVERIFY(control<QLineEdit>(frm, "TH2Wn")->text().isEmpty());
    QVERIFY(control<QLineEdit>(frm, "TH2Wn")->isReadOnly());
    QVERIFY(control<QLabel>(frm, "RomCd2Wn")->text().isEmpty());
    QVERIFY(!control<QLabel>(frm, "RomCd1Wn")->text().isEmpty()); // the other line goes on
}

void TestEndToEnd::boardFallsSilentAndComesBack() {
    SimProcess sim;
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    auto* release = control<QLabel>(frm, "FwrLb");
    auto* rom = control<QLabel>(frm, "RomCd1Wn");
    QTRY_VERIFY_WITH_TIMEOUT(!rom->text().isEmpty(), kSettle);

    QCOMPARE(sim.command("silent 1"), QString("ok silent 1"));
    QTRY_VERIFY_WITH_TIMEOUT(rom->text().isEmpty(), kSettle);
    QVERIFY(release->text().isEmpty());
    QVERIFY(!control<QLabel>(frm, "FwTitLb")->isEnabled());
    QVERIFY(control<QLabel>(frm, "RomCd2Wn")->text().isEmpty());

    QCOMPARE(sim.command("silent 0"), QString("ok silent 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!rom->text().isEmpty(), kSettle);
    QCOMPARE(release->text(), QString("1.3"));
    QVERIFY(control<QLabel>(frm, "FwTitLb")->isEnabled());
}

// A sensor just powered up holds 85.0 °C until its first conversion: the window shows its ROM code and
// thresholds with an empty temperature, never 85.0, and its alarm as not read yet (never off: a powered-up
// sensor's flag is clear whatever its temperature), then the converted reading.
void TestEndToEnd::noPowerOnValueShown() {
    SimProcess sim({"--exec", "temp 0 21.5", "--exec", "eeprom 0 40 10"});
    QVERIFY(sim.started());
    LnkioPort port;
    TEs1WrFrm frm(port, onCom1(sim));
    frm.show();
    QStringList shown;
    bool alarmed = false;
    QStringList alarmNames; // of the readings before a conversion
    const auto* temperature = control<QLabel>(frm, "Temp1Wn");
    connect(&frm, &TEs1WrFrm::cycleShown, &frm, [&](const CycleResult& c) {
        const auto& r = c.readings[0];
        if (r && r->present) {
            shown << temperature->text();
            alarmed |= frm.panel(0).alarmPicture() == SensorPanel::AlarmPicture::On;
            if (!r->converted)
                alarmNames << control<QLabel>(frm, "Alm1Img")->accessibleName();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QString("21.5"), kSettle);
    // Plugged in again: powered up anew, 85.0 °C in its scratchpad.
    QCOMPARE(sim.command("present 0 0"), QString("ok present 0 0"));
    QTRY_VERIFY_WITH_TIMEOUT(temperature->text().isEmpty(), kSettle);
    QCOMPARE(sim.command("present 0 1"), QString("ok present 0 1"));
    QTRY_VERIFY_WITH_TIMEOUT(!control<QLabel>(frm, "RomCd1Wn")->text().isEmpty(), kSettle);
    QTRY_COMPARE_WITH_TIMEOUT(temperature->text(), QString("21.5"), kSettle);
    QCOMPARE(shown.first(), QString());
    QVERIFY2(!shown.contains("85.0"), qPrintable(shown.join(",")));
    QVERIFY(!alarmed);
    // Empty until the first conversion has ended, at start and after the sensor came back; then 21.5.
    QCOMPARE(shown.count(QString()) + shown.count("21.5"), shown.size());
    QVERIFY(!alarmNames.isEmpty());
    QCOMPARE(alarmNames.count("alarm not read yet"), alarmNames.size());
}

// The virtual board on a pseudo-terminal assigned to COM2 through the dialog, first held by another program,
// then free, then removed: the status line says each reason in words.
void TestEndToEnd::boardOnAnotherDeviceAndWhyItIsSilent() {
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    const QByteArray path = QFile::encodeName(sim.link());
    const int holder = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);

    LnkioPort port;
    TEs1WrFrm frm(port);
    frm.show();
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->findChild<QLineEdit*>("DevicePath")->setText(sim.link());
            dialog->accept();
        }
    });
    QVERIFY(frm.chooseDevice(2));
    control<QRadioButton>(frm, "ComSel1")->click();
    const QString where = "COM2 \u2192 " + sim.link();
    QTRY_COMPARE_WITH_TIMEOUT(
        frm.statusText(), where + ": in use by another program \u2014 close the other program, or choose another port",
        kSettle);

    // The other program lets go: the library takes the line by itself.
    ::close(holder);
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(frm, "Temp1Wn")->text(), QString("21.5"), kSettle);
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(where) + ": polling, \\d+ ms a cycle$")
                 .match(frm.statusText())
                 .hasMatch(),
             qPrintable(frm.statusText()));

    // The device goes away altogether.
    QCOMPARE(sim.command("quit"), QString("ok quit"));
    QTRY_VERIFY_WITH_TIMEOUT(frm.statusText().startsWith(where + ": not found"), kSettle);
}

// --help, --version and a wrong option are answered without a display, so no window and no port.
void TestEndToEnd::helpAndWrongOptionsNeedNoDisplay() {
    const QString program = QFileInfo(qEnvironmentVariable("ES1WR_SIM")).dir().filePath("es1wr");
    struct Case {
        QStringList args;
        int exitCode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage:", ""},
        {{"--version"}, 0, "es1wr 1.", ""},
        {{"--mode", "rs232"}, 2, "", "--mode must be p2p, ms1 or ms2"},
        {{"--bogus", "-platform", "xcb"}, 2, "", "Unknown option 'bogus'"},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(program, c.args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), c.exitCode);
        QVERIFY2(QString(p.readAllStandardOutput()).contains(c.out), c.out);
        QVERIFY2(QString(p.readAllStandardError()).contains(c.err), c.err);
    }
}

// The window records what it shows, a change, the board's silence and its return, and a threshold write; the chart of
// sensor 1 opened from the window draws the curve with its TH and TL.
void TestEndToEnd::historyRecordedAndCharted() {
    SimProcess sim({"--exec", "temp 0 21.5", "--exec", "temp 1 -3"});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    StartOptions options = onCom1(sim);
    options.history = dir.filePath("h.sqlite");
    {
        LnkioPort port;
        TEs1WrFrm frm(port, options);
        frm.show();
        auto* temp1 = control<QLabel>(frm, "Temp1Wn");
        QTRY_COMPARE_WITH_TIMEOUT(temp1->text(), QString("21.5"), kSettle);
        QVERIFY(sim.command("temp 0 23").startsWith("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(temp1->text(), QString("23.0"), kSettle);
        QVERIFY(sim.command("silent 1").startsWith("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(temp1->text().isEmpty(), kSettle);
        QVERIFY(sim.command("silent 0").startsWith("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(temp1->text(), QString("23.0"), kSettle);
        control<QPushButton>(frm, "TSet1Btn")->click();
        control<QLineEdit>(frm, "TH1Wn")->setText("40");
        control<QPushButton>(frm, "TSet1Btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(control<QLineEdit>(frm, "TH1Wn")->text().trimmed(), QString("40"), kSettle);

        HistoryWindow* chart = frm.showHistory(0);
        chart->setRange(HistoryWindow::Range::Hour);
        // Live: the write's row shows within a look or two.
        QTRY_VERIFY_WITH_TIMEOUT(
            chart->series() && !chart->series()->th().empty() && chart->series()->th().back().back().y() == 40, 30000);
        QVERIFY(chart->series()->temperature().size() >= 2); // broken where the board was silent
        QCOMPARE(chart->series()->tl().front().front().y(), 10.0);
        QVERIFY(chart->chart()->series().size() >= 6);
    } // closing writes what is pending

    HistoryStore store;
    QVERIFY(store.open(options.history, HistoryStore::Access::Read).ok());
    QStringList ch1;
    store.readAllRows(0, std::numeric_limits<qint64>::max(), [&ch1, &sim](const HistoryRow& r) {
        if (r.board.device == sim.link() && r.board.address == 0 && r.channel == 0)
            ch1 << (r.present ? QStringLiteral("%1/%2").arg(r.celsius).arg(r.th) : QStringLiteral("-"));
        return true;
    });
    // On a loaded machine (the sanitizers) a cycle may miss its time-outs and the board count as silent once
    // more: such repeats may come in between, but each state first comes in this order, and the write comes last.
    const auto firsts = [](const QStringList& list) {
        QStringList out;
        for (const QString& item : list)
            if (!out.contains(item))
                out << item;
        return out;
    };
    QVERIFY2(firsts(ch1) == (QStringList{"21.5/75", "23/75", "-", "23/40"}), qPrintable(ch1.join(u' ')));
    QVERIFY2(ch1.value(ch1.indexOf("-") + 1) == "23/75" && ch1.last() == "23/40", qPrintable(ch1.join(u' ')));
    QStringList events;
    for (const HistoryEvent& e : store.events(0, std::numeric_limits<qint64>::max()))
        events << HistoryEvent::kindName(e.kind) + (e.detail.isEmpty() ? QString() : u' ' + e.detail);
    // Sensor 2 at -3 °C is below its TL: an alarm from the first reading on, its ROM code "10-" and bytes 6..1.
    const QString hex = sim.status().value("ch1.rom").toLower();
    QString rom2 = QStringLiteral("10-");
    for (int i = 6; i >= 1; --i)
        rom2 += hex.mid(2 * i, 2);
    QVERIFY2(firsts(events) ==
                 (QStringList{"alarm on " + rom2, "board silent", "board back", "thresholds written TH 40, TL 10"}),
             qPrintable(events.join(u'|')));
}

QTEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
