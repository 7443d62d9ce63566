// The window's command line: start settings and port devices, --help and --version.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/commandline.h"

#include "es1wr/version.h"
#include "link/linksettingstext.h"
#include "monitor/sensornames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace es1wr {

// Turns the argument list into start options and lays them over remembered settings.
// withoutQtOptions() filters the list first, so that parse() meets only options it defines.
// parse() declares the options, then returns early with Help, Version or Error, or fills the
// options and leaves the action at Run. over() then replaces just the link settings that were
// given; the device paths, history and names stay in StartOptions for the caller. The methods
// share no state: each works on what it is passed.
LinkSettings StartOptions::over(LinkSettings remembered) const {
    if (port)
        remembered.port = *port;
    if (baud)
        remembered.baud = *baud;
    if (mode)
        remembered.mode = *mode;
    if (address)
        remembered.slaveAddress = *address;
    return remembered;
}

// Names are compared whole, so the program's own --names is not mistaken for Qt's "name". Options
// that are not in either list are kept for parse() to judge.
QStringList CommandLine::withoutQtOptions(const QStringList& args) {
    // Qt's options, written with one dash or two; those of the first list take a value.
    static const QStringList withValue{"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "geometry",
                                       "qwindowtitle",
                                       "title",
                                       "qwindowicon",
                                       "icon",
                                       "display",
                                       "style",
                                       "stylesheet",
                                       "session",
                                       "name",
                                       "visual",
                                       "fontengine",
                                       "dialogs"};
    static const QStringList flags{"reverse", "nograb", "dograb", "sync", "widgetcount", "qmljsdebugger"};
    QStringList kept;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // The program name is kept whatever it looks like, since parse() expects it first. Words
        // without a dash are kept too; the value of a Qt option never gets here, because the index
        // has already stepped over it.
        if (i == 0 || !a.startsWith(u'-') || a == QStringLiteral("--")) {
            kept << a;
            continue;
        }
        QString name = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        // Has to be read before the next line cuts the name at the equals sign.
        const bool inlineValue = name.contains(u'=');
        name = name.section(u'=', 0, 0);
        if (withValue.contains(name)) {
            // "-style fusion" is two arguments and both go; "-style=fusion" is one, and skipping
            // another would swallow the program's next option. If the value is missing at the end
            // of the list, the index just passes the end and the loop stops.
            if (!inlineValue)
                ++i; // its value
            continue;
        }
        if (flags.contains(name))
            continue;
        kept << a;
    }
    return kept;
}

// Checks run in a fixed order and the first failure is the one reported. On Error the options may
// be partly filled, so the caller must look at the action before using them.
CommandLine::Result CommandLine::parse(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Monitor of the MKX Q/S52 board and the two DS18S20 thermometers on its 1-Wire lines.\n"
                       "Without options it starts with the settings of the last run (COM1, 19200 baud, point to "
                       "point, address 128 the first time).\nQt's own options (-platform, -style, ...) work too."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V as es1wr-cli has it: there -v is --verbose, and one letter means one thing in both programs.
    const QCommandLineOption version({"V", "version"}, QStringLiteral("Displays version information."));
    parser.addOption(version);
    const QCommandLineOption port({"p", "port"}, QStringLiteral("Serial port COM<n>, 1..4."), QStringLiteral("n"));
    const QCommandLineOption baud({"b", "baud"}, QStringLiteral("Baud rate: 1200, 2400, 4800, 9600, 19200 or 38400."),
                                  QStringLiteral("rate"));
    const QCommandLineOption mode({"m", "mode"},
                                  QStringLiteral("Link mode: p2p (point to point), ms1 (nine-bit master-slave, the "
                                                 "maker's RS485 converter) or ms2 (nine-bit master-slave, a generic "
                                                 "RS485 converter)."),
                                  QStringLiteral("mode"));
    const QCommandLineOption address({"a", "address"}, QStringLiteral("The board's slave address, 128..255."),
                                     QStringLiteral("address"));
    parser.addOptions({port, baud, mode, address});
    std::array<QCommandLineOption, 4> com{
        QCommandLineOption(QStringLiteral("com1"),
                           QStringLiteral("The device COM1 stands for (else $LNKIO_COM1, "
                                          "the device chosen in the window, /dev/ttyS0)."),
                           QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com2"), QStringLiteral("The device COM2 stands for."),
                           QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com3"), QStringLiteral("The device COM3 stands for."),
                           QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com4"), QStringLiteral("The device COM4 stands for."),
                           QStringLiteral("path")),
    };
    // Every option must be added before parser.parse() runs, or it would be reported as unknown.
    // The index in this array is the port number less one, as in StartOptions::devices.
    for (const auto& o : com)
        parser.addOption(o);
    const QCommandLineOption history(QStringLiteral("history"),
                                     QStringLiteral("Record the readings into this history file instead of %1.")
                                         .arg(QStringLiteral("$XDG_DATA_HOME/es1wr/history.sqlite")),
                                     QStringLiteral("file"));
    const QCommandLineOption noHistory(QStringLiteral("no-history"), QStringLiteral("Record no history."));
    parser.addOptions({history, noHistory});
    const QCommandLineOption names(QStringLiteral("names"),
                                   QStringLiteral("Read the names of sensors and boards from this file alone, and "
                                                  "write the names given in the window into it, instead of %1 "
                                                  "(over %2).")
                                       .arg(QStringLiteral("$XDG_CONFIG_HOME/es1wr/names"), SensorNames::systemPath()),
                                   QStringLiteral("file"));
    parser.addOption(names);

    Result r;
    // Captures the result by reference and returns a copy, so that each check can report and leave
    // in one statement.
    const auto fail = [&r](const QString& why) {
        r.action = Action::Error;
        r.text = why;
        return r;
    };
    // parse() only returns false on an unknown option or a missing value, where process() would
    // print a message and end the program. The caller decides how to show the text.
    if (!parser.parse(args))
        return fail(parser.errorText());
    // Tested before the values are checked, so "--help --port 9" still gives the help. An unknown
    // option has already failed above, even next to --help.
    if (parser.isSet(help)) {
        r.action = Action::Help;
        r.text = parser.helpText();
        return r;
    }
    if (parser.isSet(version)) {
        r.action = Action::Version;
        r.text = QStringLiteral("es1wr %1").arg(QStringLiteral(ES1WR_VERSION));
        return r;
    }
    // The program takes no bare words, so a stray one, such as a value whose option was forgotten,
    // is an error rather than silently ignored.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    // The same parser as es1wr-cli's, the window's sentences end with a full stop.
    QString why;
    // The assignment inside the condition is meant: an option not given skips it and stays unset,
    // which over() takes as "keep the remembered value". For one that is given, the result is
    // stored, and an empty result means that the text was refused and the reason is in why.
    if (parser.isSet(port) && !(r.options.port = LinkSettingsText::port(parser.value(port), &why)))
        return fail(why + u'.');
    if (parser.isSet(address) && !(r.options.address = LinkSettingsText::address(parser.value(address), &why)))
        return fail(why + u'.');
    if (parser.isSet(baud) && !(r.options.baud = LinkSettingsText::baud(parser.value(baud), &why)))
        return fail(why + u'.');
    if (parser.isSet(mode) && !(r.options.mode = LinkSettingsText::mode(parser.value(mode), &why)))
        return fail(why + u'.');
    // Index 0 is --com1, hence i + 1 in the message: "--com2 ttyS1" gives "--com2 must be an
    // absolute device path, not 'ttyS1'."
    for (size_t i = 0; i < com.size(); ++i) {
        if (!parser.isSet(com[i]))
            continue;
        const QString path = parser.value(com[i]);
        // An empty path has to be refused, because an empty entry in devices means that the option
        // was not given.
        if (path.isEmpty() || !path.startsWith(u'/'))
            return fail(QStringLiteral("--com%1 must be an absolute device path, not '%2'.").arg(i + 1).arg(path));
        r.options.devices[i] = path;
    }
    // Checked before either is stored, as one names a file to record into and the other asks for
    // no recording.
    if (parser.isSet(history) && parser.isSet(noHistory))
        return fail(QStringLiteral("--history and --no-history are alternatives."));
    if (parser.isSet(history)) {
        // An empty string in the options means the default file, so "--history=" would otherwise
        // pass unnoticed as no choice at all.
        if (parser.value(history).isEmpty())
            return fail(QStringLiteral("--history needs a path."));
        // A relative path is resolved against the working directory now, so a later change of
        // directory cannot move the file. Started in /tmp, "--history h.sqlite" becomes
        // /tmp/h.sqlite.
        r.options.history = QFileInfo(parser.value(history)).absoluteFilePath();
    }
    r.options.noHistory = parser.isSet(noHistory);
    if (parser.isSet(names)) {
        if (parser.value(names).isEmpty())
            return fail(QStringLiteral("--names needs a path."));
        // Made absolute for the same reason as the history path; this file is written as well as
        // read, so both must reach the same place.
        r.options.names = QFileInfo(parser.value(names)).absoluteFilePath();
    }
    // No check has touched the action, so it still has its default, Run.
    return r;
}

} // namespace es1wr
