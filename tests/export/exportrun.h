// es1wr-cli watch in the background for the exporters' tests, and the virtual board's control socket.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <csignal>

// es1wr-cli watch ARGUMENTS, ended with SIGTERM when the test is done with it.
class WatchProcess {
public:
    // wrapper: a program and its arguments that run the watch (e.g. prlimit --nofile=64:64 --).
    explicit WatchProcess(const QStringList& arguments, const QStringList& wrapper = {}) {
        QStringList command = wrapper + QStringList{qEnvironmentVariable("ES1WR_CLI"), "watch"} + arguments;
        const QString program = command.takeFirst();
        // Built with AddressSanitizer, freed blocks are held back (256 MiB by default) to catch late uses; the
        // tests that bound the watch's resident memory would measure that hold instead of the program.
        if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=16");
            m_process.setProcessEnvironment(env);
        }
        m_process.start(program, command);
        m_process.waitForStarted(5000);
    }
    ~WatchProcess() { stop(); }

    // What it said on stderr so far.
    QString err() {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }
    // Its stdout lines so far.
    QStringList out() {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out.split(u'\n', Qt::SkipEmptyParts);
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // SIGTERM, and its exit code (-1: it did not end by itself).
    int stop() {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode();
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
            return -1;
        }
        err();
        out();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Ends on its own (a start that fails): its exit code.
    int wait(int ms = 10000) {
        if (!m_process.waitForFinished(ms))
            return -1;
        err();
        out();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QString m_err;
    QString m_out;
};

// One command over the virtual board's control socket (--control PATH), and its answer line.
inline QString control(const QString& socket, const QString& command) {
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(5000))
        return QStringLiteral("error cannot connect");
    s.write(command.toUtf8() + '\n');
    s.flush();
    while (!s.canReadLine())
        if (!s.waitForReadyRead(5000))
            return QStringLiteral("error no answer");
    return QString::fromUtf8(s.readLine()).trimmed();
}

// A key=value field of a status line.
inline QString statusField(const QString& status, const QString& key) {
    return status.section(u' ' + key + u'=', 1).section(u' ', 0, 0);
}
