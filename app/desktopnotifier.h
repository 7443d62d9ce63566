// The window's desktop notifications (org.freedesktop.Notifications over D-Bus): when a sensor's alarm starts,
// withdrawn when it ends, and when a sensor goes; the user can turn them off.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/sensorevent.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

class QAction;

namespace es1wr {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // On the session bus, reached at the first notification.
    explicit DesktopNotifier(QObject* parent = nullptr);
    // The alarms still shown are taken back: the next start shows them again if they still stand.
    ~DesktopNotifier() override;

    // Another bus (a test's own).
    void setConnection(const QDBusConnection& connection);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // "Desktop notifications", checkable: for a menu, which does not own it.
    QAction* toggle() const { return m_toggle; }

    // An alarm that starts and a sensor that goes are shown; an alarm that ends takes its notification back.
    // Never waits: the calls go out and their replies come back through the event loop.
    void show(const SensorEvent& event);

signals:
    // The user turned them on or off.
    void enabledChanged(bool enabled);
    // The server took a notification and gave it this id.
    void shown(uint id);

private:
    void notify(const QString& key, const QString& summary, const QString& body, uchar urgency,
                const QString& category);
    void close(const QString& key);
    void failed(const QString& why);

    QDBusConnection bus();

    std::optional<QDBusConnection> m_bus;
    bool m_enabled = true;
    QAction* m_toggle = nullptr;
    void closeId(uint id);

    QHash<QString, uint> m_ids; // the notification standing for a line's alarm, by board and channel
    // The Notify call whose answer will stand for a line's alarm, by key: an answer that comes for another (the
    // alarm ended while the server had not answered yet) is taken back at once.
    QHash<QString, quint64> m_asked;
    quint64 m_lastCall = 0;
    bool m_failing = false; // the last call failed: said once until one succeeds
};

} // namespace es1wr
