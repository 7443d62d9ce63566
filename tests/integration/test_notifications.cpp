// The window's desktop notifications on a real notification server (dunst, on a private session bus): an alarm
// started on the virtual board, taken back when it ends, a sensor that goes, and the user's switch that stops them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/desktopnotifier.h"
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "link/lnkioport.h"
#include "notificationserver.h"
#include "simprocess.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QStandardPaths>
#include <QtTest>

using namespace es1wr;

namespace {
constexpr int kWaitMs = 30000;
}

class TestNotifications : public QObject {
    Q_OBJECT
public slots:
    void closed(uint id, uint reason) { m_closed << qMakePair(id, reason); }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        WindowSettings::store().clear();
    }
    void alarmsAndSensorsGone();
    void lateAnswersAndTheEnd();

private:
    QList<QPair<uint, uint>> m_closed;
};

void TestNotifications::alarmsAndSensorsGone() {
    NotificationServer server;
    QVERIFY2(server.started(), qPrintable(server.why()));
    QVERIFY(server.connection().connect(QString(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        "NotificationClosed", this, SLOT(closed(uint, uint))));
    SimProcess sim({"--exec", "temp 0 21.5", "--exec", "temp 1 20"});
    QVERIFY(sim.started());
    StartOptions options;
    options.devices[0] = sim.link();
    options.noHistory = true;
    LnkioPort port;
    TEs1WrFrm frm(port, options);
    frm.notifier().setConnection(server.connection());
    std::optional<CycleResult> last;
    connect(&frm, &TEs1WrFrm::cycleShown, this, [&last](const CycleResult& c) { last = c; });
    const auto converted = [&last](int channel) -> std::optional<double> {
        if (!last || !last->readings[static_cast<size_t>(channel)])
            return std::nullopt;
        const SensorReading& r = *last->readings[static_cast<size_t>(channel)];
        return r.present && r.converted ? std::optional<double>(r.celsius()) : std::nullopt;
    };
    QTRY_COMPARE_WITH_TIMEOUT(converted(0), std::optional<double>(21.5), kWaitMs);
    QCOMPARE(server.shown().size(), 0); // no alarm, nothing to tell

    // Sensor 1 above TH 75: a critical notification with its values.
    QVERIFY(sim.command("temp 0 80").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(server.shown().size(), 1, kWaitMs);
    const QMap<QString, QString> alarm = server.shown().at(0);
    QCOMPARE(alarm.value("summary"), QString("Sensor 1: alarm"));
    QVERIFY2(alarm.value("body").startsWith("80.0 °C, TH 75 °C, TL 10 °C\nchannel 1, ROM 10-"),
             qPrintable(alarm.value("body")));
    QCOMPARE(alarm.value("urgency"), QString("CRITICAL"));
    QCOMPARE(alarm.value("appname"), QString("es1wr"));
    // The alarm ends: its notification is taken back (closed by a call: reason 3).
    QVERIFY(sim.command("temp 0 21.5").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(m_closed.contains(qMakePair(alarm.value("id").toUInt(), 3u)), kWaitMs);

    // Turned off from a panel's context menu (and kept so): sensor 2 goes without a word.
    QString offered;
    QTimer::singleShot(0, [&offered] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            if (action->text() == "Desktop notifications") {
                offered = action->isChecked() ? "checked" : "not checked";
                action->trigger();
            }
        menu->close();
    });
    emit frm.findChild<QGroupBox*>("Sens1Grp")->customContextMenuRequested(QPoint(10, 10));
    QCOMPARE(offered, QString("checked"));
    QVERIFY(!frm.notifier().enabled());
    QCOMPARE(WindowSettings().desktopNotifications(), false);
    QVERIFY(sim.command("present 1 0").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(last && last->readings[1] && !last->readings[1]->present, kWaitMs);
    // On again: its return is no news, its alarm is, and its going now is too. Calls keep their order, so a
    // notification of the first going would have come before these.
    frm.notifier().toggle()->trigger();
    QCOMPARE(WindowSettings().desktopNotifications(), true);
    QVERIFY(sim.command("present 1 1").startsWith("ok"));
    QVERIFY(sim.command("temp 1 90").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(server.shown().size(), 2, kWaitMs);
    QCOMPARE(server.shown().at(1).value("summary"), QString("Sensor 2: alarm"));
    QVERIFY(sim.command("present 1 0").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(server.shown().size(), 3, kWaitMs);
    const QMap<QString, QString> gone = server.shown().at(2);
    QCOMPARE(gone.value("summary"), QString("Sensor 2 gone"));
    QVERIFY2(gone.value("body").startsWith("No sensor answers on channel 2, ROM 10-"), qPrintable(gone.value("body")));
    QCOMPARE(gone.value("urgency"), QString("NORMAL"));
    // Its alarm went with it.
    QTRY_VERIFY_WITH_TIMEOUT(m_closed.contains(qMakePair(server.shown().at(1).value("id").toUInt(), 3u)), kWaitMs);
    frm.monitor().stop();
}

// An alarm that ends before the server has answered its notification is still taken back, once the answer comes;
// the alarms still shown when the program ends are taken back then, so the next start does not add to them.
void TestNotifications::lateAnswersAndTheEnd() {
    NotificationServer server;
    QVERIFY2(server.started(), qPrintable(server.why()));
    m_closed.clear();
    QVERIFY(server.connection().connect(QString(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                        "NotificationClosed", this, SLOT(closed(uint, uint))));
    const auto event = [](SensorEvent::Kind kind, int channel) {
        SensorEvent e;
        e.kind = kind;
        e.channel = channel;
        e.rom = RomCode{{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x3F}};
        e.celsius = 80;
        e.th = 75;
        e.tl = 10;
        return e;
    };
    QList<uint> ids;
    {
        DesktopNotifier notifier;
        notifier.setConnection(server.connection());
        connect(&notifier, &DesktopNotifier::shown, this, [&ids](uint id) { ids << id; });
        server.hold();
        notifier.show(event(SensorEvent::Kind::AlarmOn, 0));
        notifier.show(event(SensorEvent::Kind::AlarmOff, 0));
        notifier.show(event(SensorEvent::Kind::AlarmOn, 1)); // still standing at the end
        QTest::qWait(200);                                   // the calls are on the bus, the server is held
        server.goOn();
        QTRY_COMPARE_WITH_TIMEOUT(server.shown().size(), 2, kWaitMs);
        const uint first = server.shown().at(0).value("id").toUInt();
        QTRY_VERIFY_WITH_TIMEOUT(m_closed.contains(qMakePair(first, 3u)), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ids.size(), 1, kWaitMs); // only the standing alarm is told as shown
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_closed.contains(qMakePair(ids.at(0), 3u)), kWaitMs);
}

QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
