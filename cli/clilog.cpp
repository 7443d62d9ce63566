// Logging of es1wr-cli: its own category es1wr.cli, and stderr lines that start with the program's name.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clilog.h"

#include <cstdio>
#include <cstring>

namespace es1wr {
Q_LOGGING_CATEGORY(lcCli, "es1wr.cli", QtInfoMsg)

namespace {
void toStderr(QtMsgType, const QMessageLogContext& context, const QString& message) {
    QByteArray line = "es1wr-cli: ";
    if (context.category && std::strcmp(context.category, "es1wr.cli") != 0 &&
        std::strcmp(context.category, "default") != 0)
        line += QByteArray(context.category) + ": ";
    line += message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
} // namespace

void CliLog::install(bool verbose) {
    qInstallMessageHandler(toStderr);
    QLoggingCategory::setFilterRules(verbose ? QString()
                                             : QStringLiteral("es1wr.link.info=false\nes1wr.link.warning=false\n"
                                                              "es1wr.monitor.info=false"));
}
} // namespace es1wr
