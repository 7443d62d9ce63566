// es1wr-cli: read, watch, scan and set the board from scripts and services.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clicommandline.h"
#include "cli/clilog.h"
#include "cli/clirunner.h"
#include "cli/exitcode.h"
#include "monitor/stopsignals.h"

#include "es1wr/version.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[]) {
    // Before anything starts a thread: every thread inherits the blocked signals, so they come only as data.
    es1wr::StopSignals stopSignals;
    // A file size limit reached by --output is an error of the write (EFBIG), said and survived, not the end.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("es1wr-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ES1WR_VERSION));
    es1wr::CliLog::install(false);

    using es1wr::CliCommandLine;
    const CliCommandLine::Result cmd = CliCommandLine::parse(QCoreApplication::arguments());
    switch (cmd.action) {
    case CliCommandLine::Action::Help:
    case CliCommandLine::Action::Version:
        std::fputs(cmd.text.toUtf8().constData(), stdout);
        return cmd.exitCode();
    case CliCommandLine::Action::Error:
        qCWarning(es1wr::lcCli).noquote() << cmd.refusal();
        return cmd.exitCode();
    case CliCommandLine::Action::Run:
        break;
    }
    es1wr::CliLog::install(cmd.options.verbose);
    es1wr::CliRunner runner(cmd.options, stopSignals);
    return runner.run();
}
