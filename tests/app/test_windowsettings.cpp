// What the window keeps from run to run: the settings remembered, the command line over them, stored values refused.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QComboBox>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace es1wr;

class TestWindowSettings : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void settingsAreRemembered();
    void commandLineOverRemembered();
    void commandLineSetsOneRun();
    void storedValues_data();
    void storedValues();
};

// Port, baud rate, mode, address and the devices chosen come back at the next start.
void TestWindowSettings::settingsAreRemembered() {
    {
        ScriptedLink link;
        TEs1WrFrm frm(link);
        frm.monitor().stop();
        for (const char* item : {"ComSel2", "BaudSel2", "ComunSel2"})
            frm.findChild<QRadioButton*>(item)->click();
        frm.findChild<QComboBox*>("NameSel")->setCurrentIndex(200 - 128);
        frm.assignDevice(2, "/dev/serial/by-id/usb-test-if00-port0");
        frm.move(40, 30);
        frm.close();
    }
    ScriptedLink link;
    TEs1WrFrm frm(link);
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{3, 3, 2}}));
    QVERIFY(frm.findChild<QRadioButton*>("ComSel2")->isChecked());
    QVERIFY(frm.findChild<QRadioButton*>("BaudSel2")->isChecked());
    QVERIFY(frm.findChild<QRadioButton*>("ComunSel2")->isChecked());
    QCOMPARE(frm.findChild<QComboBox*>("NameSel")->currentText(), QString("200"));
    QVERIFY(frm.findChild<QComboBox*>("NameSel")->isEnabled());
    QCOMPARE(frm.portDevices().device(2), QString("/dev/serial/by-id/usb-test-if00-port0"));
    QVERIFY(
        frm.findChild<QRadioButton*>("ComSel1")->toolTip().startsWith("COM2 → /dev/serial/by-id/usb-test-if00-port0"));
    QCOMPARE(frm.pos(), QPoint(40, 30));
}

void TestWindowSettings::commandLineOverRemembered() {
    WindowSettings::store().setValue("link/port", 3);
    WindowSettings::store().setValue("link/baud", 99); // an edited file: the designed value instead
    const CommandLine::Result r =
        CommandLine::parse({"es1wr", "--mode", "ms1", "--address", "131", "--com4", "/dev/ttyACM0"});
    QCOMPARE(int(r.action), int(CommandLine::Action::Run));
    ScriptedLink link;
    TEs1WrFrm frm(link, r.options);
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{3, 5, 1}}));
    QCOMPARE(frm.settings().slaveAddress, 131);
    QCOMPARE(frm.portDevices().device(4), QString("/dev/ttyACM0"));
}

// The command line sets one run: a run in which the user changes nothing leaves the remembered settings as they
// were; what the user changes is remembered, and only that.
void TestWindowSettings::commandLineSetsOneRun() {
    const auto run = [](const QStringList& args, const std::function<void(TEs1WrFrm&)>& user = {}) {
        ScriptedLink link;
        TEs1WrFrm frm(link, CommandLine::parse(args).options);
        frm.monitor().stop();
        if (user)
            user(frm);
        frm.close();
        return link.opens.front();
    };
    const auto remembered = [] {
        QSettings& s = WindowSettings::store();
        return QList<int>{s.value("link/port").toInt(), s.value("link/baud").toInt(), s.value("link/mode").toInt(),
                          s.value("link/address").toInt()};
    };
    run({"es1wr"}, [](TEs1WrFrm& frm) { frm.findChild<QRadioButton*>("BaudSel3")->click(); }); // 9600
    QCOMPARE(remembered(), (QList<int>{1, 4, 0, 128}));
    QCOMPARE(run({"es1wr", "--baud", "1200", "--port", "2", "--mode", "ms2", "--address", "140"}),
             (std::vector<int32_t>{2, 1, 2}));
    QCOMPARE(remembered(), (QList<int>{1, 4, 0, 128}));
    QCOMPARE(run({"es1wr"}), (std::vector<int32_t>{1, 4, 0}));
    // The user picks another port in a run started with --baud: the port is remembered, the baud rate is not.
    run({"es1wr", "--baud", "1200"}, [](TEs1WrFrm& frm) { frm.findChild<QRadioButton*>("ComSel3")->click(); });
    QCOMPARE(remembered(), (QList<int>{4, 4, 0, 128}));
}

void TestWindowSettings::storedValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("portBaudModeAddress");
    QTest::addColumn<int>("keepDays");
    const QList<int> designed{1, 5, 0, 128};
    QTest::newRow("first run") << QByteArray() << designed << 365;
    QTest::newRow("as the window wrote it")
        << QByteArray("[link]\nport=3\nbaud=2\nmode=1\naddress=200\n[history]\nkeepDays=30\n")
        << QList<int>{3, 2, 1, 200} << 30;
    QTest::newRow("keep for ever") << QByteArray("[history]\nkeepDays=0\n") << designed << 0;
    QTest::newRow("a negative time: for ever") << QByteArray("[history]\nkeepDays=-5\n") << designed << 0;
    // An edited file: each value out of range gives way to the designed one, the others stay.
    QTest::newRow("port 0") << QByteArray("[link]\nport=0\nbaud=3\n") << QList<int>{1, 3, 0, 128} << 365;
    QTest::newRow("port 5") << QByteArray("[link]\nport=5\nmode=2\n") << QList<int>{1, 5, 2, 128} << 365;
    QTest::newRow("baud code 0") << QByteArray("[link]\nbaud=0\nport=2\n") << QList<int>{2, 5, 0, 128} << 365;
    QTest::newRow("baud 19200 instead of its code") << QByteArray("[link]\nbaud=19200\n") << designed << 365;
    QTest::newRow("mode 3") << QByteArray("[link]\nmode=3\naddress=130\n") << QList<int>{1, 5, 0, 130} << 365;
    QTest::newRow("mode -1") << QByteArray("[link]\nmode=-1\n") << designed << 365;
    QTest::newRow("address 127") << QByteArray("[link]\naddress=127\nmode=1\n") << QList<int>{1, 5, 1, 128} << 365;
    QTest::newRow("address 256") << QByteArray("[link]\naddress=256\n") << designed << 365;
    QTest::newRow("not numbers") << QByteArray("[link]\nport=COM2\nbaud=fast\n") << designed << 365;
}

// What a settings file holds as the window reads it; a value out of range never reaches the link.
void TestWindowSettings::storedValues() {
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, portBaudModeAddress);
    QFETCH(int, keepDays);
    QTemporaryDir dir;
    const QString path = dir.filePath("es1wr.conf");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QSettings kept(path, QSettings::IniFormat);
    const WindowSettings settings(kept);
    const LinkSettings l = settings.link();
    QCOMPARE((QList<int>{l.port, code(l.baud), code(l.mode), l.slaveAddress}), portBaudModeAddress);
    QCOMPARE(settings.historyKeepDays(), keepDays);
}

QTEST_MAIN(TestWindowSettings)
#include "test_windowsettings.moc"
