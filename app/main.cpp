// Program entry of es1wr: the command line, the application, its one window and the event loop.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/commandline.h"
#include "app/es1wrfrm.h"
#include "link/lnkioport.h"
#include "monitor/stderrlog.h"
#include "monitor/stopsignals.h"

#include "es1wr/version.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcApp, "es1wr.app")

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char* argv[]) {
    using es1wr::CommandLine;
    // The program's own options are checked first: help, the version and a wrong option need no display and
    // open no port.
    const CommandLine::Result early = CommandLine::parse(CommandLine::withoutQtOptions(argumentsOf(argc, argv)));
    if (early.action != CommandLine::Action::Run) {
        QCoreApplication info(argc, argv);
        const CommandLine::Result cmd =
            CommandLine::parse(CommandLine::withoutQtOptions(QCoreApplication::arguments()));
        if (cmd.action == CommandLine::Action::Error) {
            std::fprintf(stderr, "es1wr: %s\nTry 'es1wr --help'.\n", qPrintable(cmd.text));
            return 2;
        }
        std::fputs(qPrintable(cmd.text + (cmd.text.endsWith(u'\n') ? "" : "\n")), stdout);
        return 0;
    }

    // SIGINT, SIGTERM and SIGHUP end the program as Exit does, so the line is given back as it was found (its
    // settings, and no exclusive use left behind). They are blocked before Qt starts any thread, and read as
    // data from the event loop. One the program was started with ignored (nohup) stays ignored.
    es1wr::StopSignals stopSignals(es1wr::StopSignals::Ignored::KeepIgnored);
    // Lines as Qt writes them; under a user service (the journal) each with its priority.
    es1wr::StderrLog::install();

    QApplication app(argc, argv); // takes Qt's own options (-platform, ...) out of the arguments
    // The name a taskbar shows (and the X11 window class). No display name is set: Qt would append it
    // to the window's caption.
    QApplication::setApplicationName("Es1Wrx52");
    QApplication::setApplicationVersion(ES1WR_VERSION);
    QGuiApplication::setDesktopFileName(QStringLiteral(ES1WR_APP_ID));

    es1wr::LnkioPort port;
    es1wr::TEs1WrFrm Es1WrFrm(port, early.options); // FormCreate runs in here, before the window is shown
    QApplication::setWindowIcon(Es1WrFrm.windowIcon());
    Es1WrFrm.show();

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (stopSignals.fd() >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(stopSignals.fd(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &Es1WrFrm, [&] {
            const int signal = stopSignals.next();
            if (signal == 0)
                return;
            qCInfo(lcApp).noquote() << QStringLiteral("ending on signal %1").arg(signal);
            signalNotifier->setEnabled(false);
            Es1WrFrm.endProgram();
        });
    }
    // Closing the window or Exit lets a running poll cycle finish and shows what it found; then the loop ends.
    return QApplication::exec();
}
