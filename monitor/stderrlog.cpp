// The one message handler of the window and es1wr-cli: every log line to stderr, with its priority when stderr is
// the journal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/stderrlog.h"

#include <QList>
#include <QMessageLogContext>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace es1wr {

namespace {

// Turns each Qt log message into finished bytes and puts them on stderr. install() stores the
// formatter, the writer and the journal decision, and only then hands handle() to Qt. For every
// message handle() takes the text from the formatter, lets line() add newlines and priorities, and
// passes the result to the writer or to stderr. The three values are atomics because Qt calls the
// handler on whichever thread logs.
std::atomic<StderrLog::Format> installedFormat{nullptr};
std::atomic<StderrLog::Write> installedWrite{nullptr};
std::atomic<bool> toJournal{false};

// sd-daemon(3): the kernel's log levels.
char priority(QtMsgType type) {
    // Spelled out case by case because Qt's own numbers do not follow severity: QtInfoMsg has the
    // highest value.
    switch (type) {
    case QtDebugMsg:
        return '7';
    case QtInfoMsg:
        return '6';
    case QtWarningMsg:
        return '4';
    case QtCriticalMsg:
        return '3';
    case QtFatalMsg:
        return '2';
    }
    return '6';
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const StderrLog::Format format = installedFormat.load();
    const QByteArray text =
        format ? format(type, context, message) : qFormatLogMessage(type, context, message).toUtf8();
    const QByteArray line = StderrLog::line(type, text, toJournal.load());
    if (const StderrLog::Write write = installedWrite.load()) {
        write(line);
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    // Qt aborts once the handler returns from a fatal message, so nothing may stay in a buffer.
    std::fflush(stderr);
}

} // namespace

bool StderrLog::stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    const QList<QByteArray> parts = QByteArray(stream).split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st {};
    if (!deviceOk || !inodeOk || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    // An inode number is unique only within its device, so both must match.
    return static_cast<qulonglong>(st.st_dev) == device && static_cast<qulonglong>(st.st_ino) == inode;
}

QByteArray StderrLog::line(QtMsgType type, const QByteArray& text, bool journal) {
    if (!journal)
        return text + '\n';
    const QByteArray prefix = QByteArray("<") + priority(type) + '>';
    QByteArray out;
    // One final newline is dropped first, or split() would yield an empty last part and a bare
    // prefix. A warning "a\nb\n" becomes "<4>a\n<4>b\n".
    for (const QByteArray& part : (text.endsWith('\n') ? text.chopped(1) : text).split('\n'))
        out += prefix + part + '\n';
    return out;
}

void StderrLog::install(Format format, Write write) {
    installedFormat = format;
    installedWrite = write;
    toJournal = stderrIsJournal();
    qInstallMessageHandler(handle);
}

} // namespace es1wr
