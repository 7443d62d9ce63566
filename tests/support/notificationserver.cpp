// A real notification server for a test: dunst on its own Xvfb display and its own private session bus.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "notificationserver.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {

// The limit for one wait, not for the whole start: each program gets it anew.
constexpr int kWaitMs = 20000;
// Qt keeps connections by name for the whole process, and connecting under a name in use gives the
// old connection. So only one NotificationServer may exist at a time.
const QString kConnectionName = QStringLiteral("es1wr-test-notifications");

// A session bus of the test's own: nothing is started on demand, anyone of ours may talk and own names.
const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A dunst still held by hold() cannot act on SIGTERM; it ends by the kill after 3 s.
void end(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(1000);
    }
}

} // namespace

// Without firstLine, success means only that the process runs. With it, the program's first output
// line is awaited and stored there, for programs that print their display or address when ready.
// On failure m_why says which program it was.
bool NotificationServer::start(QProcess& p, const QString& program, const QStringList& args, QString* firstLine) {
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(kWaitMs)) {
        m_why = program + QStringLiteral(" does not start: ") + p.errorString();
        return false;
    }
    if (!firstLine)
        return true;
    // Output may arrive in pieces, so one waitForReadyRead() need not bring a whole line.
    while (!p.canReadLine())
        if (!p.waitForReadyRead(kWaitMs)) {
            m_why = program + QStringLiteral(" said nothing");
            return false;
        }
    *firstLine = QString::fromUtf8(p.readLine()).trimmed();
    return true;
}

NotificationServer::NotificationServer() {
    QString display;
    // -displayfd: the server picks a free display and says which once it takes connections.
    if (!start(m_display, QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
               &display))
        return;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly) || f.write(QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8()) < 0)
        return;
    // Closed before dbus-daemon is started, so that it reads the whole configuration.
    f.close();
    if (!start(m_bus, QStringLiteral("dbus-daemon"),
               {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, &m_address))
        return;
    // Only dunst gets the changed environment; the test's own display and session bus stay as they
    // were. Xvfb prints a bare number, so "99" becomes ":99".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), u':' + display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_dunst.setProcessEnvironment(env);
    // No first line is asked for: what dunst prints is left for shown(), and its readiness is
    // judged by the name it takes on the bus.
    if (!start(m_dunst, QStringLiteral("dunst"), {"-print"}, nullptr))
        return;
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kConnectionName);
    // 20000 / 50 gives 400 looks, 50 ms apart. If the connection to the bus failed, the loop does
    // not run and m_why is set below.
    for (int i = 0; i < kWaitMs / 50 && bus.isConnected(); ++i) {
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))) {
            m_started = true;
            return;
        }
        if (m_dunst.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    m_why = QStringLiteral("dunst did not take org.freedesktop.Notifications on ") + m_address;
}

// Takes things down in the reverse order of their start, so dunst ends before the bus and the
// display it uses.
NotificationServer::~NotificationServer() {
    QDBusConnection::disconnectFromBus(kConnectionName);
    end(m_dunst);
    end(m_bus);
    end(m_display);
}

void NotificationServer::hold() {
    ::kill(static_cast<pid_t>(m_dunst.processId()), SIGSTOP);
}

void NotificationServer::goOn() {
    ::kill(static_cast<pid_t>(m_dunst.processId()), SIGCONT);
}

// Finds the connection made in the constructor by its name; it does not open another.
QDBusConnection NotificationServer::connection() const {
    return QDBusConnection(kConnectionName);
}

// Does not wait for new output, so a test that expects a notification calls it repeatedly. Whole
// blocks are moved from m_printed to m_shown; an unfinished one stays in m_printed until a later
// call finds its end.
QList<QMap<QString, QString>> NotificationServer::shown() {
    // Lets QProcess fetch what is in the pipe even when no event loop runs.
    m_dunst.waitForReadyRead(0);
    m_printed += m_dunst.readAllStandardOutput();
    // Each notification is a block "{ ... }" of lines "\tkey: value", a text value in single quotes.
    for (;;) {
        const qsizetype open = m_printed.indexOf("{\n");
        const qsizetype close = m_printed.indexOf("\n}\n", open);
        if (open < 0 || close < 0)
            break;
        QMap<QString, QString> fields;
        QString key;
        // For "{\n\tid: 1\n}\n", open is 0 and close is 8, so the 6 characters from position 2 are
        // taken: "\tid: 1". The colon is at 3 in that line, which gives the key "id" and the value
        // "1".
        for (const QByteArray& line : m_printed.mid(open + 2, close - open - 2).split('\n')) {
            const qsizetype colon = line.indexOf(": ");
            if (line.startsWith('\t') && colon > 0) {
                key = QString::fromUtf8(line.mid(1, colon - 1));
                fields[key] = QString::fromUtf8(line.mid(colon + 2));
            } else if (!key.isEmpty()) {
                fields[key] += u'\n' + QString::fromUtf8(line); // a value of several lines
            }
        }
        // Quotes come off only now, because the closing quote of a value of several lines is on
        // its last line.
        for (QString& value : fields)
            if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
                value = value.mid(1, value.size() - 2);
        m_shown << fields;
        // The 3 is the length of "\n}\n". Anything printed before the block goes with it.
        m_printed.remove(0, close + 3);
    }
    return m_shown;
}
