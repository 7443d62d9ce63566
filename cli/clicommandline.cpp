// The command line of es1wr-cli: a subcommand first, then its options; checked whole before anything is opened.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clicommandline.h"

#include "cli/addresslist.h"
#include "cli/configfile.h"
#include "cli/timeargument.h"
#include "export/mqtttopics.h"
#include "history/historystore.h"
#include "link/linksettingstext.h"
#include "monitor/thresholdnumber.h"

#include "es1wr/version.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>
#include <cmath>

namespace es1wr {

namespace {

const QString kExitCodes = QStringLiteral(
    "Exit codes: 0 done; 1 a board or a present sensor did not answer; 2 a bad command line (nothing sent);\n"
    "3 the port could not be opened; 4 the history file cannot be used.");

QString generalHelp() {
    return QStringLiteral("Usage: es1wr-cli COMMAND [options]\n"
                          "Reads the MKX Q/S52 board and the DS18S20 thermometers on its two 1-Wire lines.\n"
                          "\n"
                          "Commands:\n"
                          "  read   one current reading of both channels\n"
                          "  watch  poll without end (or --count cycles), one line per reading\n"
                          "  scan   find every board on a master-slave bus\n"
                          "  set    write a sensor's TH/TL thresholds and copy them to its EEPROM\n"
                          "  history  the readings and events recorded by the window or 'watch --history'\n"
                          "\n"
                          "'es1wr-cli COMMAND --help' shows a command's options. Other options:\n"
                          "  -h, --help     this help\n"
                          "  -V, --version  the program's version\n"
                          "\n") +
           kExitCodes + QStringLiteral("\n");
}

struct Subcommand {
    const char* name;
    CliOptions::Command command;
    const char* description;
};

constexpr Subcommand kSubcommands[] = {
    {"read", CliOptions::Command::Read,
     "One reading of both channels: a cycle starts the conversions, the next one, a conversion time later, reads "
     "the temperatures."},
    {"watch", CliOptions::Command::Watch,
     "Polls the board (several in turn) without end, or --count cycles, and writes one line per reading. "
     "SIGINT and SIGTERM end it after the cycle in progress; SIGHUP opens the --output file again (logrotate). "
     "It can also publish every reading to an MQTT broker (with Home Assistant discovery) and serve Prometheus "
     "metrics."},
    {"scan", CliOptions::Command::Scan,
     "Asks every address 128..255 (or those of --address) of a master-slave bus whether a board answers, and "
     "prints each board found with its firmware release and the ROM codes of its sensors."},
    {"set", CliOptions::Command::Set,
     "Writes TH and TL into a sensor's scratchpad, copies them to its EEPROM and reads them back. Exit code 0 when "
     "they took, 1 when not."},
    {"history", CliOptions::Command::History,
     "Prints the readings (or --events) that the window and 'watch --history' recorded, oldest first. A time is "
     "'now', a time ago (90s, 30m, 2h, 7d, 1w) or an ISO 8601 date and time (2026-12-16, '2026-12-16 06:30', "
     "2026-12-16T06:30:00Z), local time unless it gives its offset."},
};

} // namespace

CliCommandLine::Result CliCommandLine::parse(const QStringList& args) {
    Result r;
    const auto fail = [&r](const QString& why) {
        r.action = Action::Error;
        r.text = why;
        return r;
    };
    const QString first = args.value(1);
    if (first == QStringLiteral("-h") || first == QStringLiteral("--help")) {
        r.action = Action::Help;
        r.text = generalHelp();
        return r;
    }
    if (first == QStringLiteral("-V") || first == QStringLiteral("--version")) {
        r.action = Action::Version;
        r.text = QStringLiteral("es1wr-cli %1\n").arg(QStringLiteral(ES1WR_VERSION));
        return r;
    }
    const Subcommand* sub = nullptr;
    for (const Subcommand& s : kSubcommands)
        if (first == QLatin1String(s.name))
            sub = &s;
    if (!sub)
        return fail(first.isEmpty() || first.startsWith(u'-')
                        ? QStringLiteral("a command comes first: read, watch, scan, set or history")
                        : QStringLiteral("unknown command '%1': read, watch, scan, set or history").arg(first));
    r.command = QString::fromLatin1(sub->name);
    CliOptions& o = r.options;
    o.command = sub->command;
    using Command = CliOptions::Command;
    const bool lists = o.command != Command::Set;

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(sub->description) + u'\n' + kExitCodes);
    // Our own help option: Qt's adds --help-all, for options a program without a GUI does not have.
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Show this help."));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The serial device (or pseudo-terminal) of the board, as COM1."),
                                    QStringLiteral("path"));
    const QCommandLineOption port({"p", "port"},
                                  QStringLiteral("Serial port COM<n>, 1..4: the device of $LNKIO_COM<n>, else "
                                                 "/dev/ttyS<n-1>. Default 1."),
                                  QStringLiteral("n"));
    const QCommandLineOption baud({"b", "baud"},
                                  QStringLiteral("Baud rate: 1200, 2400, 4800, 9600, 19200 (default) or 38400."),
                                  QStringLiteral("rate"));
    const QCommandLineOption mode({"m", "mode"},
                                  QStringLiteral("Link mode: p2p (point to point, the default), ms1 (nine-bit "
                                                 "master-slave, the maker's RS485 converter) or ms2 (a generic one)."),
                                  QStringLiteral("mode"));
    const QCommandLineOption address(
        {"a", "address"},
        lists ? QStringLiteral("Slave address(es) in master-slave mode: 128..255, a list or ranges such as "
                               "130,131,140-142. Default: %1.")
                    .arg(o.command == Command::Scan ? QStringLiteral("128-255") : QStringLiteral("128"))
              : QStringLiteral("Slave address in master-slave mode, 128..255. Default 128."),
        QStringLiteral("address"));
    const QCommandLineOption verbose({"v", "verbose"}, QStringLiteral("Also log the link's and monitor's own lines."));
    QList<QCommandLineOption> options{help, device, port, baud, mode, address, verbose};
    if (o.command == Command::History)
        options = {help, verbose};

    const QCommandLineOption format({"f", "format"}, QStringLiteral("Output: text (default), json or csv."),
                                    QStringLiteral("format"));
    const QCommandLineOption fahrenheit({"F", "fahrenheit"},
                                        QStringLiteral("Temperatures and thresholds in °F instead of °C."));
    const QCommandLineOption interval({"i", "interval"},
                                      QStringLiteral("Seconds from the start of one cycle to the next, 0.1..86400. "
                                                     "Default 1."),
                                      QStringLiteral("seconds"));
    const QCommandLineOption count({"n", "count"}, QStringLiteral("End after this many cycles."),
                                   QStringLiteral("cycles"));
    const QCommandLineOption output({"o", "output"},
                                    QStringLiteral("Append CSV to this file instead of writing to stdout; a header "
                                                   "goes into a new or empty file."),
                                    QStringLiteral("file"));
    const QCommandLineOption history(
        QStringLiteral("history"),
        o.command == Command::History
            ? QStringLiteral("The history file to read. Default: the window's, %1.").arg(HistoryStore::defaultPath())
            : QStringLiteral("Also record the readings and events into this history file (created if missing; the "
                             "window's is %1).")
                  .arg(HistoryStore::defaultPath()),
        QStringLiteral("file"));
    const QCommandLineOption keepDays(QStringLiteral("keep-days"),
                                      QStringLiteral("With --history: keep this many days, 0..36500 (0: everything). "
                                                     "Default 365."),
                                      QStringLiteral("days"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("From this time on. Default: the oldest."),
                                   QStringLiteral("time"));
    const QCommandLineOption until(QStringLiteral("until"), QStringLiteral("Before this time. Default: now."),
                                   QStringLiteral("time"));
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("The events (board silent or back, sensor gone or back, thresholds "
                                                   "written) instead of the readings."));
    const QCommandLineOption channel({"c", "channel"}, QStringLiteral("The sensor's channel, 1 or 2."),
                                     QStringLiteral("channel"));
    const QCommandLineOption th(QStringLiteral("th"), QStringLiteral("TH, a whole number of °C, -128..127."),
                                QStringLiteral("celsius"));
    const QCommandLineOption tl(QStringLiteral("tl"), QStringLiteral("TL, a whole number of °C, -128..127."),
                                QStringLiteral("celsius"));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Options from this file, one 'option = value' a line (long names, "
                                                   "true or false for switches); the command line wins."),
                                    QStringLiteral("file"));
    const QCommandLineOption mqtt(QStringLiteral("mqtt"),
                                  QStringLiteral("Publish every reading to this MQTT broker: mqtt://HOST[:PORT] "
                                                 "(default port 1883) or mqtts://HOST[:PORT] (TLS, default 8883)."),
                                  QStringLiteral("url"));
    const QCommandLineOption mqttCafile(QStringLiteral("mqtt-cafile"),
                                        QStringLiteral("With mqtts://: the CA certificate (PEM) the broker's "
                                                       "certificate must be signed by. Default: the system's CAs."),
                                        QStringLiteral("file"));
    const QCommandLineOption mqttNode(
        QStringLiteral("mqtt-node"),
        QStringLiteral("This watch's name in topics and Home Assistant ids: A-Z a-z 0-9 _ "
                       "-. Default: the host name."),
        QStringLiteral("name"));
    const QCommandLineOption mqttPrefix(QStringLiteral("mqtt-prefix"),
                                        QStringLiteral("Topics start with this. Default es1wr."),
                                        QStringLiteral("topic"));
    const QCommandLineOption mqttDiscovery(QStringLiteral("mqtt-discovery-prefix"),
                                           QStringLiteral("Home Assistant's discovery prefix. Default homeassistant."),
                                           QStringLiteral("topic"));
    const QCommandLineOption mqttCredentials(QStringLiteral("mqtt-credentials"),
                                             QStringLiteral("The user name (first line) and password (second line) "
                                                            "for the broker; mode 600. Else systemd's credential "
                                                            "'mqtt', else $ES1WR_MQTT_USERNAME and "
                                                            "$ES1WR_MQTT_PASSWORD."),
                                             QStringLiteral("file"));
    const QCommandLineOption mqttAllowSet(QStringLiteral("mqtt-allow-set"),
                                          QStringLiteral("Take TH/TL writes from the command topics (Home Assistant "
                                                         "number entities)."));
    const QCommandLineOption metrics(QStringLiteral("metrics"),
                                     QStringLiteral("Serve Prometheus metrics at http://ADDRESS:PORT/metrics. "
                                                    "ADDRESS defaults to 127.0.0.1 (this machine only); an IPv6 "
                                                    "one goes in brackets, [::1]:9105; port 0: any free port, "
                                                    "told on stderr."),
                                     QStringLiteral("[address:]port"));
    switch (o.command) {
    case Command::Read:
        options << format << fahrenheit;
        break;
    case Command::Watch:
        options << format << fahrenheit << interval << count << output << config << mqtt << mqttCafile << mqttNode
                << mqttPrefix << mqttDiscovery << mqttCredentials << mqttAllowSet << metrics << history << keepDays;
        break;
    case Command::History:
        options << history << since << until << events << format << fahrenheit;
        break;
    case Command::Scan:
        options << format;
        break;
    case Command::Set:
        options << channel << th << tl;
        break;
    }
    parser.addOptions(options);

    // Only options of this subcommand may be asked about (Qt warns about the others).
    const auto isSet = [&parser, &options](const QCommandLineOption& option) {
        const QString name = option.names().constFirst();
        return std::any_of(options.begin(), options.end(),
                           [&name](const auto& known) { return known.names().constFirst() == name; }) &&
               parser.isSet(option);
    };
    QStringList rest = args.mid(2);
    rest.prepend(args.value(0));
    if (!parser.parse(rest))
        return fail(parser.errorText());
    if (isSet(help)) {
        r.action = Action::Help;
        QString text = parser.helpText();
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: es1wr-cli %1 [options]").arg(r.command));
        r.text = text;
        return r;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // An option given twice is a mistake whichever of the two was meant (set --th 30 --th 31): nothing is guessed.
    // A --config file's options are not counted here: the command line overrides them on purpose.
    const QStringList given = parser.optionNames();
    for (const QCommandLineOption& option : std::as_const(options)) {
        const qsizetype times = std::count_if(given.begin(), given.end(),
                                              [&option](const QString& name) { return option.names().contains(name); });
        if (times > 1)
            return fail(
                QStringLiteral("--%1 is given %2 times: give it once").arg(option.names().constLast()).arg(times));
    }
    if (isSet(config)) {
        // The file's options go first, so that the command line's win.
        QList<ConfigFile::Option> known;
        for (const QCommandLineOption& option : std::as_const(options)) {
            const QString name = option.names().constLast();
            if (name != QStringLiteral("help") && name != QStringLiteral("config"))
                known.append({name, !option.valueName().isEmpty()});
        }
        QString why;
        const QString path = parser.value(config);
        const auto fromFile = ConfigFile::arguments(path, known, &why);
        if (!fromFile)
            return fail(why);
        QStringList all = QStringList{args.value(0)} + *fromFile + args.mid(2);
        if (!parser.parse(all))
            return fail(QStringLiteral("%1 (with %2)").arg(parser.errorText(), path));
    }

    o.verbose = isSet(verbose);
    if (isSet(device) && isSet(port))
        return fail(QStringLiteral("--device and --port are alternatives: --device stands for COM1"));
    if (isSet(device)) {
        const QString path = parser.value(device);
        if (path.isEmpty())
            return fail(QStringLiteral("--device needs a path"));
        o.device = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    QString refused;
    if (isSet(port)) {
        const auto n = LinkSettingsText::port(parser.value(port), &refused);
        if (!n)
            return fail(refused);
        o.link.port = *n;
    }
    if (isSet(baud)) {
        const auto b = LinkSettingsText::baud(parser.value(baud), &refused);
        if (!b)
            return fail(refused);
        o.link.baud = *b;
    }
    if (isSet(mode)) {
        const auto m = LinkSettingsText::mode(parser.value(mode), &refused);
        if (!m)
            return fail(refused);
        o.link.mode = *m;
    }
    o.addresses = o.command == Command::Scan ? AddressList::all() : QList<int32_t>{128};
    if (isSet(address)) {
        QString why;
        const auto list = AddressList::parse(parser.value(address), &why);
        if (!list)
            return fail(QStringLiteral("--address: %1").arg(why));
        if (!lists && list->size() > 1)
            return fail(QStringLiteral("--address: %1 takes one address").arg(r.command));
        o.addresses = *list;
    }
    if (!o.link.masterSlave() && o.command == Command::Scan)
        return fail(QStringLiteral("scan needs a master-slave bus: --mode ms1 or ms2"));
    if (!o.link.masterSlave() && o.addresses.size() > 1)
        return fail(QStringLiteral("several addresses need a master-slave bus: --mode ms1 or ms2"));
    o.link.slaveAddress = o.addresses.first();

    if (isSet(format)) {
        const auto f = QStringList{"text", "json", "csv"}.indexOf(parser.value(format));
        if (f < 0)
            return fail(QStringLiteral("--format must be text, json or csv, not '%1'").arg(parser.value(format)));
        o.format = static_cast<CliOptions::Format>(f);
    }
    o.fahrenheit = isSet(fahrenheit);
    if (isSet(interval)) {
        bool ok = false;
        const double s = parser.value(interval).toDouble(&ok);
        if (!ok || !std::isfinite(s) || s < 0.1 || s > 86400)
            return fail(QStringLiteral("--interval must be 0.1..86400 seconds, not '%1'").arg(parser.value(interval)));
        o.interval = std::chrono::milliseconds(std::llround(s * 1000));
    }
    if (isSet(count)) {
        bool ok = false;
        const qint64 n = parser.value(count).toLongLong(&ok);
        if (!ok || n < 1)
            return fail(QStringLiteral("--count must be a whole number from 1, not '%1'").arg(parser.value(count)));
        o.count = n;
    }
    if (isSet(output)) {
        if (parser.value(output).isEmpty())
            return fail(QStringLiteral("--output needs a path"));
        if (isSet(format) && o.format != CliOptions::Format::Csv)
            return fail(QStringLiteral("--output writes CSV, not %1").arg(parser.value(format)));
        o.output = parser.value(output);
        o.format = CliOptions::Format::Csv;
    }

    // The exporters of watch.
    MqttOptions& broker = o.mqtt;
    if (isSet(mqtt)) {
        QString why;
        if (!MqttOptions::parseUrl(parser.value(mqtt), &broker, &why))
            return fail(QStringLiteral("--mqtt: %1").arg(why));
    }
    for (const QCommandLineOption* opt :
         {&mqttCafile, &mqttNode, &mqttPrefix, &mqttDiscovery, &mqttCredentials, &mqttAllowSet})
        if (isSet(*opt) && !broker.enabled())
            return fail(QStringLiteral("--%1 needs --mqtt").arg(opt->names().constFirst()));
    if (isSet(mqttCafile)) {
        if (!broker.tls)
            return fail(QStringLiteral("--mqtt-cafile needs an mqtts:// broker"));
        if (parser.value(mqttCafile).isEmpty())
            return fail(QStringLiteral("--mqtt-cafile needs a path"));
        broker.cafile = QDir::cleanPath(QFileInfo(parser.value(mqttCafile)).absoluteFilePath());
    }
    if (broker.enabled())
        broker.node = isSet(mqttNode) ? parser.value(mqttNode) : MqttTopics::defaultNode();
    if (broker.enabled() && !MqttTopics::validNode(broker.node))
        return fail(QStringLiteral("--mqtt-node must be 1 to 64 of A-Z a-z 0-9 _ -, not '%1'").arg(broker.node));
    if (isSet(mqttPrefix))
        broker.prefix = parser.value(mqttPrefix);
    if (isSet(mqttDiscovery))
        broker.discoveryPrefix = parser.value(mqttDiscovery);
    for (const auto& [name, topic] :
         {std::pair{"--mqtt-prefix", broker.prefix}, std::pair{"--mqtt-discovery-prefix", broker.discoveryPrefix}})
        if (!MqttTopics::validPrefix(topic))
            return fail(QStringLiteral("%1 must be topic levels of printable ASCII without + or #, none empty, not "
                                       "'%2'")
                            .arg(QLatin1String(name), topic));
    if (isSet(mqttCredentials)) {
        if (parser.value(mqttCredentials).isEmpty())
            return fail(QStringLiteral("--mqtt-credentials needs a path"));
        broker.credentials = QDir::cleanPath(QFileInfo(parser.value(mqttCredentials)).absoluteFilePath());
    }
    broker.allowSet = isSet(mqttAllowSet);
    if (isSet(metrics)) {
        QString why;
        if (!MetricsOptions::parse(parser.value(metrics), &o.metrics, &why))
            return fail(QStringLiteral("--metrics: %1").arg(why));
    }
    if (isSet(history)) {
        if (parser.value(history).isEmpty())
            return fail(QStringLiteral("--history needs a path"));
        o.history = QDir::cleanPath(QFileInfo(parser.value(history)).absoluteFilePath());
    } else if (o.command == Command::History) {
        o.history = HistoryStore::defaultPath();
    }
    if (isSet(keepDays)) {
        bool ok = false;
        const int days = parser.value(keepDays).toInt(&ok);
        if (!ok || days < 0 || days > 36500)
            return fail(QStringLiteral("--keep-days must be 0..36500, not '%1'").arg(parser.value(keepDays)));
        if (!isSet(history))
            return fail(QStringLiteral("--keep-days goes with --history"));
        o.keepDays = days;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& [option, out] : {std::pair{&since, &o.since}, std::pair{&until, &o.until}}) {
        if (!isSet(*option))
            continue;
        *out = TimeArgument::parse(parser.value(*option), now);
        if (!*out)
            return fail(QStringLiteral("--%1 must be now, a time ago (30m, 2h, 7d) or an ISO 8601 date and time, not "
                                       "'%2'")
                            .arg(option->names().constFirst(), parser.value(*option)));
    }
    if (o.since && o.until && *o.since >= *o.until)
        return fail(QStringLiteral("--since must come before --until"));
    o.events = isSet(events);

    if (o.command == Command::Set) {
        if (!isSet(channel) || !isSet(th) || !isSet(tl))
            return fail(QStringLiteral("set needs --channel, --th and --tl"));
        const QString c = parser.value(channel);
        if (c != QStringLiteral("1") && c != QStringLiteral("2"))
            return fail(QStringLiteral("--channel must be 1 or 2, not '%1'").arg(c));
        o.channel = c.toInt() - 1;
        const auto threshold = [&parser](const QCommandLineOption& opt, const char* name, int8_t& out) {
            // The same whole numbers an MQTT command takes, no hexadecimal: what reaches the sensor is what was meant.
            const QString text = parser.value(opt);
            const auto value = ThresholdNumber::parse(text.toUtf8());
            if (!value)
                return QStringLiteral("--%1 must be a whole number of °C from -128 to 127, not '%2'")
                    .arg(QLatin1String(name), text);
            out = *value;
            return QString();
        };
        for (const QString& why : {threshold(th, "th", o.thresholds.th), threshold(tl, "tl", o.thresholds.tl)})
            if (!why.isEmpty())
                return fail(why);
    }
    return r;
}

} // namespace es1wr
