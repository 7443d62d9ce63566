// The window's desktop notifications over D-Bus.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/desktopnotifier.h"

#include "monitor/sensortexts.h"

#include <QAction>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace es1wr {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "es1wr.notify")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;
constexpr int kCloseAtEndMs = 500; // how long the end waits for the server to take the alarms back

// Takes notification id off the screen.
QDBusMessage closeCall(uint id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    return call;
}

// A line of a board as the event detector knows it: the same address on another device is another board, whose
// alarm is its own.
QString lineKey(const SensorEvent& e) {
    return QStringLiteral("%1\n%2\n%3\n%4/%5")
        .arg(e.board.device, QString::number(e.board.port), QString::number(int(e.board.mode)), e.board.key(),
             QString::number(e.channel.value_or(-1)));
}

// "Sensor 1", or its name.
QString sensorTitle(const SensorEvent& e) {
    return e.name.isEmpty() ? QStringLiteral("Sensor %1").arg(e.channel.value_or(0) + 1) : e.name;
}

QString where(const SensorEvent& e) {
    return QStringLiteral("channel %1%2, ROM %3")
        .arg(e.channel.value_or(0) + 1)
        .arg(e.board.masterSlave() ? QStringLiteral(" of ") + e.board.name() : QString(), e.rom.name());
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
    m_toggle = new QAction(QStringLiteral("Desktop notifications"), this);
    m_toggle->setCheckable(true);
    m_toggle->setChecked(m_enabled);
    m_toggle->setToolTip(QStringLiteral("Tell on the desktop when a sensor's alarm starts or a sensor goes"));
    connect(m_toggle, &QAction::toggled, this, &DesktopNotifier::setEnabled);
}

void DesktopNotifier::setConnection(const QDBusConnection& connection) {
    m_bus = connection;
    m_ids.clear();
}

QDBusConnection DesktopNotifier::bus() {
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void DesktopNotifier::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_toggle->setChecked(enabled);
    emit enabledChanged(enabled);
}

void DesktopNotifier::show(const SensorEvent& e) {
    using Kind = SensorEvent::Kind;
    switch (e.kind) {
    case Kind::AlarmOn: {
        const QString temperature = e.celsius ? SensorTexts::number(*e.celsius) + QStringLiteral(" °C, ") : QString();
        notify(lineKey(e), sensorTitle(e) + QStringLiteral(": alarm"),
               temperature +
                   QStringLiteral("TH %1 °C, TL %2 °C\n%3").arg(e.th.value_or(0)).arg(e.tl.value_or(0)).arg(where(e)),
               kCritical, QString());
        break;
    }
    case Kind::AlarmOff:
        close(lineKey(e));
        break;
    case Kind::SensorGone:
        // Its alarm, if any, went with it.
        close(lineKey(e));
        notify(QString(), sensorTitle(e) + QStringLiteral(" gone"),
               QStringLiteral("No sensor answers on %1 any more").arg(where(e)), kNormal,
               QStringLiteral("device.removed"));
        break;
    case Kind::SensorReplaced: // the alarm was the sensor's that went; the new one's comes as its own event
        close(lineKey(e));
        break;
    case Kind::SensorBack:
    case Kind::BoardSilent:
    case Kind::BoardBack:
        break;
    }
}

void DesktopNotifier::notify(const QString& key, const QString& summary, const QString& body, uchar urgency,
                             const QString& category) {
    if (!m_enabled)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(urgency)},
                      {QStringLiteral("desktop-entry"), QStringLiteral("org.es1wr.es1wr")}};
    if (!category.isEmpty())
        hints.insert(QStringLiteral("category"), category);
    // A line's new alarm takes the place of its last one.
    const uint replaces = key.isEmpty() ? 0 : m_ids.value(key, 0);
    call << QStringLiteral("es1wr") << replaces << QStringLiteral("org.es1wr.es1wr") << summary << body << QStringList()
         << hints << -1;
    const quint64 serial = ++m_lastCall;
    if (!key.isEmpty())
        m_asked.insert(key, serial);
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, serial](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return failed(reply.error().message());
        m_failing = false;
        if (!key.isEmpty()) {
            if (m_asked.value(key) != serial) {
                closeId(reply.value()); // its alarm ended before the server answered
                return;
            }
            m_asked.remove(key);
            m_ids.insert(key, reply.value());
        }
        emit shown(reply.value());
    });
}

void DesktopNotifier::close(const QString& key) {
    m_asked.remove(key); // an answer still to come stands for nothing now
    closeId(m_ids.take(key));
}

DesktopNotifier::~DesktopNotifier() {
    // Each call waits at most a moment, all at once: a server that does not answer holds the end up no longer.
    std::vector<QDBusPendingCall> calls;
    for (const uint id : std::as_const(m_ids)) {
        calls.push_back(bus().asyncCall(closeCall(id), kCloseAtEndMs));
    }
    for (QDBusPendingCall& call : calls)
        call.waitForFinished();
}

void DesktopNotifier::closeId(uint id) {
    if (id == 0)
        return;
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(closeCall(id)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            failed(w->error().message());
    });
}

void DesktopNotifier::failed(const QString& why) {
    if (std::exchange(m_failing, true))
        return;
    qCWarning(lcNotify).noquote() << QStringLiteral("desktop notifications: ") + why;
}

} // namespace es1wr
