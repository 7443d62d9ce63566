// A real notification server for a test: dunst on its own Xvfb display and its own private session bus, with what
// it was asked to show read from its -print output.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class NotificationServer {
public:
    // Starts the display, the bus and dunst, and waits until dunst owns org.freedesktop.Notifications.
    NotificationServer();
    ~NotificationServer();

    bool started() const { return m_started; }
    QString why() const { return m_why; } // what did not start
    // A connection of the test's own to the private bus.
    QDBusConnection connection() const;
    // Holds the server (stopped, as a server that is busy): calls wait on the bus until it goes on.
    void hold();
    void goOn();
    // Every notification shown so far, in order: summary, body, urgency (LOW, NORMAL, CRITICAL), id, ...
    QList<QMap<QString, QString>> shown();

private:
    bool start(QProcess& p, const QString& program, const QStringList& args, QString* firstLine);

    QTemporaryDir m_dir;
    QProcess m_display;
    QProcess m_bus;
    QProcess m_dunst;
    QString m_address;
    bool m_started = false;
    QString m_why;
    QByteArray m_printed;
    QList<QMap<QString, QString>> m_shown;
};
