// The device of each COM port: chosen in the window's dialog, with the user's LNKIO_COMn over it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

using namespace es1wr;

class TestPortDevices : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void deviceAssignedInTheDialog();
};

// COM2 gets another device through the dialog; a LNKIO_COMn of the user's environment still wins. The window
// learns of it from the link library (here: the scripted one), never from the environment.
void TestPortDevices::deviceAssignedInTheDialog() {
    qputenv("LNKIO_COM3", "/dev/ttyUSB-not-read");
    qputenv("LNKIO_COM4", "/dev/ttyUSB-not-read");
    auto unset = qScopeGuard([] {
        qunsetenv("LNKIO_COM3");
        qunsetenv("LNKIO_COM4");
    });
    ScriptedLink link;
    link.userDevices[2] = "/dev/ttyUSB7";
    TEs1WrFrm frm(link);
    QCOMPARE(frm.portDevices().device(4), QString("/dev/ttyS3"));
    QVERIFY(!frm.findChild<QRadioButton*>("ComSel3")->toolTip().contains("LNKIO_COM4"));
    frm.monitor().stop();
    bool noted = false;
    const auto answerDialog = [&noted](const QString& path) {
        QTimer::singleShot(0, [&noted, path] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            noted = dialog->findChild<QLabel*>("EnvironmentNote") != nullptr;
            dialog->findChild<QLineEdit*>("DevicePath")->setText(path);
            dialog->accept();
        });
    };
    answerDialog("/tmp/board-on-com2");
    QVERIFY(frm.chooseDevice(2));
    QVERIFY(!noted);
    QCOMPARE(frm.portDevices().device(2), QString("/tmp/board-on-com2"));
    QCOMPARE(WindowSettings::store().value("devices/com2").toString(), QString("/tmp/board-on-com2"));
    QVERIFY(frm.findChild<QRadioButton*>("ComSel1")->toolTip().startsWith("COM2 → /tmp/board-on-com2"));
    // The monitor's thread hands it to the library before the next cycle, and leaves the environment alone.
    frm.monitor().runCycle();
    QVERIFY(!link.devices.empty());
    QCOMPARE(link.devices.back(), std::make_pair(int32_t(2), QString("/tmp/board-on-com2")));
    QVERIFY(!qEnvironmentVariableIsSet("LNKIO_COM2"));

    answerDialog("/dev/ttyUSB0");
    QVERIFY(frm.chooseDevice(3));
    QVERIFY(noted); // the dialog says that the environment wins
    QCOMPARE(frm.portDevices().device(3), QString("/dev/ttyUSB7"));
    QVERIFY(frm.findChild<QRadioButton*>("ComSel2")->toolTip().contains("(set by LNKIO_COM3)"));
    // The library is left its default for COM3, which is the user's LNKIO_COM3.
    frm.monitor().runCycle();
    QVERIFY(std::count(link.devices.begin(), link.devices.end(), std::make_pair(int32_t(3), QString())) > 0);
    for (const auto& [port, path] : link.devices)
        QVERIFY2(port != 3 || path.isEmpty(), qPrintable(path));
    QCOMPARE(qgetenv("LNKIO_COM3"), QByteArray("/dev/ttyUSB-not-read"));
}

QTEST_MAIN(TestPortDevices)
#include "test_portdevices.moc"
