// Logging of es1wr-cli: its own category es1wr.cli, and stderr lines that start with the program's name.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clilog.h"

#include "monitor/stderrlog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace es1wr {
Q_LOGGING_CATEGORY(lcCli, "es1wr.cli", QtInfoMsg)

namespace {
std::mutex progressMutex;
QByteArray progress; // shown at the foot of the terminal
const QByteArray kClearLine = "\r\033[K";

void write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

QByteArray format(QtMsgType, const QMessageLogContext& context, const QString& message) {
    QByteArray line = "es1wr-cli: ";
    if (context.category && std::strcmp(context.category, "es1wr.cli") != 0 &&
        std::strcmp(context.category, "default") != 0)
        line += QByteArray(context.category) + ": ";
    return line + message.toUtf8();
}

// The progress line is taken away before a log line and drawn again after it.
void toStderr(const QByteArray& line) {
    std::lock_guard lock(progressMutex);
    write((progress.isEmpty() ? QByteArray() : kClearLine) + line + progress);
    std::fflush(stderr);
}
} // namespace

void CliLog::setProgress(const QString& text) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!terminal)
        return;
    std::lock_guard lock(progressMutex);
    if (progress.isEmpty() && text.isEmpty())
        return;
    progress = text.toUtf8();
    write(kClearLine + progress);
    std::fflush(stderr);
}

void CliLog::install(bool verbose) {
    StderrLog::install(format, toStderr);
    QLoggingCategory::setFilterRules(verbose ? QString()
                                             : QStringLiteral("es1wr.link.info=false\nes1wr.link.warning=false\n"
                                                              "es1wr.monitor.info=false\nes1wr.service.info=false"));
}
} // namespace es1wr
