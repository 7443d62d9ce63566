// The command line of es1wr-cli: a subcommand first, then its options; checked whole before anything is opened.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clicommandline.h"

#include "cli/addresslist.h"
#include "cli/configfile.h"
#include "cli/eventcommand.h"
#include "cli/exitcode.h"
#include "cli/fahrenheit.h"
#include "cli/timeargument.h"
#include "export/mqtttopics.h"
#include "history/historystore.h"
#include "link/linksettingstext.h"
#include "monitor/sensornames.h"
#include "monitor/thresholdnumber.h"

#include "es1wr/version.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>
#include <cmath>
#include <functional>

namespace es1wr {

namespace {

// Turns the argument list into a CliOptions, or into a help text, a version text or a refusal,
// without opening a port or a connection. The first argument picks a row of kSubcommands, which
// decides the options OptionGroups offers to Qt's parser. Structs declare related options and read
// them: a read() writes into the shared CliOptions and returns an empty text, or the reason it
// refuses. The groups are read in a fixed order that later ones depend on, and parse() stops at
// the first refusal. A configuration file is merged by a second parse before the groups are read.
const QString kExitCodes = QStringLiteral(
    "Exit codes: 0 done; 1 a board or a present sensor did not answer; 2 a bad command line (nothing sent), or\n"
    "another watch is live under the MQTT node; 3 the port could not be opened; 4 the history file cannot be used;\n"
    "5 the MQTT broker could not be reached or did not confirm the removals.");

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
                          "  mqtt-forget  take a watch's node (or some of its boards) off the MQTT broker\n"
                          "\n"
                          "'es1wr-cli COMMAND --help' shows a command's options. Other options:\n"
                          "  -h, --help     this help\n"
                          "  -V, --version  the program's version\n"
                          "\n") +
           kExitCodes + QStringLiteral("\n");
}

// One row of the command table. The name is compared exactly, case included, and the description
// becomes the text above the option list in the command's --help.
struct Subcommand {
    const char* name;
    CliOptions::Command command;
    const char* description;
};

// parse() looks the first argument up here. A new command needs more than a row:
// OptionGroups::of() must give it its options, and generalHelp() and the two refusals in parse()
// spell the command names out by hand.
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
    {"mqtt-forget", CliOptions::Command::MqttForget,
     "Takes what the broker keeps of a watch's node off it: the Home Assistant discovery configs and the retained "
     "states of every board (or those of --board), and the node's status, so that Home Assistant forgets the "
     "devices. For a node that was renamed or a board that was taken away; a node whose watch is live is refused "
     "(exit 2), as is a board that a live watch polls. Prints each topic removed."},
};

using Command = CliOptions::Command;

// What the command line (and a --config file) gave. Only the subcommand's own options are asked about: Qt warns
// about the others.
class Given {
public:
    // Keeps references, so the parser and the list must outlive it. Because it asks the parser
    // afresh at each call, the same object shows the merged options once readConfigFile() has
    // parsed a second time.
    Given(const QCommandLineParser& parser, const QList<QCommandLineOption>& known)
        : m_parser(parser), m_known(known) {}

    // Options are matched by their first name, not by object. That lets a group ask about an
    // option its command does not take and simply get false, and lets two option objects with the
    // same name, such as the two --config ones, stand for each other.
    bool isSet(const QCommandLineOption& option) const {
        const QString name = option.names().constFirst();
        return std::any_of(m_known.begin(), m_known.end(),
                           [&name](const auto& known) { return known.names().constFirst() == name; }) &&
               m_parser.isSet(option);
    }
    // Qt gives the last value when an option occurs more than once, which is what makes the
    // command line win over a configuration file placed before it. There is no check against the
    // known options here, so callers ask isSet() first.
    QString value(const QCommandLineOption& option) const { return m_parser.value(option); }

private:
    const QCommandLineParser& m_parser;
    const QList<QCommandLineOption>& m_known;
};

// A group's verdict on its options: empty when they are fine, else what is wrong.
using Refusal = QString;

// The options every subcommand has, and --config (watch).
struct GeneralOptions {
    // Our own help option: Qt's adds --help-all, for options a program without a GUI does not have.
    const QCommandLineOption help{{"h", "help"}, QStringLiteral("Show this help.")};
    const QCommandLineOption verbose{{"v", "verbose"}, QStringLiteral("Also log the link's and monitor's own lines.")};
    // Offered by watch. mqtt-forget has an option of the same name with another help text in
    // ForgetOptions, and parse() asks for both through this one.
    const QCommandLineOption config{QStringLiteral("config"),
                                    QStringLiteral("Options from this file, one 'option = value' a line (long names, "
                                                   "true or false for switches); the command line wins."),
                                    QStringLiteral("file")};
    const QCommandLineOption names{QStringLiteral("names"),
                                   QStringLiteral("The names of sensors and boards from this file alone. Default: "
                                                  "%1, then %2 over it.")
                                       .arg(SensorNames::systemPath(), SensorNames::userPath()),
                                   QStringLiteral("file")};

    // Without --names nothing is stored and the default files named in the help text apply. With
    // it, the path must be that of an existing regular file, or a link to one; a directory gets a
    // refusal of its own wording.
    Refusal read(const Given& given, CliOptions& o) const {
        if (!given.isSet(names))
            return {};
        if (given.value(names).isEmpty())
            return QStringLiteral("--names needs a path");
        // Named on purpose, so it must be there: a name that silently went missing would go unnoticed.
        const QFileInfo file(given.value(names));
        if (!file.isFile())
            return QStringLiteral("--names: %1 is %2")
                .arg(given.value(names),
                     file.exists() ? QStringLiteral("not a regular file") : QStringLiteral("not there"));
        // Made absolute against the current directory and tidied, so a later change of directory
        // does not alter which file is meant. Run in /srv/a, "../names" becomes /srv/names.
        o.names = QDir::cleanPath(file.absoluteFilePath());
        return {};
    }
};

// Where the board is: the device or port, the baud rate, the link mode and the slave address(es).
struct LinkOptions {
    // The command changes the help text of --address and nothing else. The defaults it tells of
    // are set in read(), so a change to one has to be made in the other too.
    explicit LinkOptions(Command command)
        : address({"a", "address"},
                  command != Command::Set
                      ? QStringLiteral("Slave address(es) in master-slave mode: 128..255, a list or ranges such as "
                                       "130,131,140-142. Default: %1.")
                            .arg(command == Command::Scan ? QStringLiteral("128-255") : QStringLiteral("128"))
                      : QStringLiteral("Slave address in master-slave mode, 128..255. Default 128."),
                  QStringLiteral("address")) {}

    const QCommandLineOption device{QStringLiteral("device"),
                                    QStringLiteral("The serial device (or pseudo-terminal) of the board, as COM1."),
                                    QStringLiteral("path")};
    const QCommandLineOption port{{"p", "port"},
                                  QStringLiteral("Serial port COM<n>, 1..4: the device of $LNKIO_COM<n>, else "
                                                 "/dev/ttyS<n-1>. Default 1."),
                                  QStringLiteral("n")};
    const QCommandLineOption baud{{"b", "baud"},
                                  QStringLiteral("Baud rate: 1200, 2400, 4800, 9600, 19200 (default) or 38400."),
                                  QStringLiteral("rate")};
    const QCommandLineOption mode{{"m", "mode"},
                                  QStringLiteral("Link mode: p2p (point to point, the default), ms1 (nine-bit "
                                                 "master-slave, the maker's RS485 converter) or ms2 (a generic one)."),
                                  QStringLiteral("mode")};
    const QCommandLineOption address;

    // name: the subcommand's, for "set takes one address".
    Refusal read(const Given& given, const QString& name, CliOptions& o) const {
        const bool lists = o.command != Command::Set;
        if (given.isSet(device) && given.isSet(port))
            return QStringLiteral("--device and --port are alternatives: --device stands for COM1");
        if (given.isSet(device)) {
            // The device takes the place of COM1, so the port number is left at its default; that
            // is why --port beside it is refused above. Whether the path exists is not checked
            // here: it comes out when the port is opened.
            const QString path = given.value(device);
            if (path.isEmpty())
                return QStringLiteral("--device needs a path");
            o.device = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        }
        QString refused;
        if (given.isSet(port)) {
            // The parser of the value also words the refusal, which is handed on unchanged.
            // Without the option, the default in o.link stands; the same holds for the baud rate
            // and the mode below.
            const auto n = LinkSettingsText::port(given.value(port), &refused);
            if (!n)
                return refused;
            o.link.port = *n;
        }
        if (given.isSet(baud)) {
            const auto b = LinkSettingsText::baud(given.value(baud), &refused);
            if (!b)
                return refused;
            o.link.baud = *b;
        }
        if (given.isSet(mode)) {
            const auto m = LinkSettingsText::mode(given.value(mode), &refused);
            if (!m)
                return refused;
            o.link.mode = *m;
        }
        // Set before --address is looked at, and whatever the link mode, so the list has at least
        // one entry when its first element is taken below. A scan starts from 128 addresses, 128
        // to 255; the other commands from the single address 128.
        o.addresses = o.command == Command::Scan ? AddressList::all() : QList<int32_t>{128};
        if (given.isSet(address)) {
            QString why;
            const auto list = AddressList::parse(given.value(address), &why);
            if (!list)
                return QStringLiteral("--address: %1").arg(why);
            // Counts the addresses after ranges are spread and duplicates dropped: set accepts
            // "130,130" or "130-130" as one address, but refuses "130-131", which gives two.
            if (!lists && list->size() > 1)
                return QStringLiteral("--address: %1 takes one address").arg(name);
            o.addresses = *list;
        }
        // Scan's own list is long by default, so this check stands before the next one; otherwise
        // a scan without --mode would be told about several addresses that the user did not give.
        if (!o.link.masterSlave() && o.command == Command::Scan)
            return QStringLiteral("scan needs a master-slave bus: --mode ms1 or ms2");
        if (!o.link.masterSlave() && o.addresses.size() > 1)
            return QStringLiteral("several addresses need a master-slave bus: --mode ms1 or ms2");
        // With several addresses this is just the first of them; BoardSession replaces it with a
        // board's own address when it sets up the monitors. A point-to-point link takes a single
        // --address without complaint.
        o.link.slaveAddress = o.addresses.first();
        return {};
    }
};

// What is written and how: the format and unit; for watch, how often, how many cycles and into which file.
struct OutputOptions {
    const QCommandLineOption format{
        {"f", "format"}, QStringLiteral("Output: text (default), json or csv."), QStringLiteral("format")};
    const QCommandLineOption fahrenheit{{"F", "fahrenheit"},
                                        QStringLiteral("Temperatures and thresholds in °F instead of °C.")};
    const QCommandLineOption interval{{"i", "interval"},
                                      QStringLiteral("Seconds from the start of one cycle to the next, 0.1..86400. "
                                                     "Default 1."),
                                      QStringLiteral("seconds")};
    const QCommandLineOption count{
        {"n", "count"}, QStringLiteral("End after this many cycles."), QStringLiteral("cycles")};
    const QCommandLineOption interleave{
        QStringLiteral("interleave"),
        QStringLiteral("Master-slave: while a board waits the 10 ms between its acknowledgement and its poll, let the "
                       "next boards use the bus. Off by default: see the manual page.")};
    const QCommandLineOption output{{"o", "output"},
                                    QStringLiteral("Append CSV to this file instead of writing to stdout; a header "
                                                   "goes into a new or empty file."),
                                    QStringLiteral("file")};

    // Runs for every command, so options a command does not take read as not given and leave the
    // defaults. SetOptions::read() relies on the unit stored here.
    Refusal read(const Given& given, CliOptions& o) const {
        if (given.isSet(format)) {
            // The position in this list is cast straight to CliOptions::Format, so the order text,
            // json, csv must match the enum's. The comparison is exact: "CSV" gives -1 and is
            // refused.
            const auto f = QStringList{"text", "json", "csv"}.indexOf(given.value(format));
            if (f < 0)
                return QStringLiteral("--format must be text, json or csv, not '%1'").arg(given.value(format));
            o.format = static_cast<CliOptions::Format>(f);
        }
        o.fahrenheit = given.isSet(fahrenheit);
        if (given.isSet(interval)) {
            bool ok = false;
            const double s = given.value(interval).toDouble(&ok);
            if (!ok || !std::isfinite(s) || s < 0.1 || s > 86400)
                return QStringLiteral("--interval must be 0.1..86400 seconds, not '%1'").arg(given.value(interval));
            // Rounded rather than cut, so that a fraction with no exact binary form does not lose
            // a millisecond: 0.25 becomes 250 ms and 1.0006 becomes 1001 ms.
            o.interval = std::chrono::milliseconds(std::llround(s * 1000));
        }
        if (given.isSet(count)) {
            bool ok = false;
            // A value with a fraction, or one too large for 64 bits, fails to parse and is refused
            // like zero. Without --count, o.count keeps its default, which the help text describes
            // as polling without end.
            const qint64 n = given.value(count).toLongLong(&ok);
            if (!ok || n < 1)
                return QStringLiteral("--count must be a whole number from 1, not '%1'").arg(given.value(count));
            o.count = n;
        }
        o.interleave = given.isSet(interleave);
        if (given.isSet(output)) {
            if (given.value(output).isEmpty())
                return QStringLiteral("--output needs a path");
            // A format that was asked for and is not CSV contradicts --output, so it is refused
            // instead of being overruled. When --format is absent, the text default gives way to
            // CSV just below without a word.
            if (given.isSet(format) && o.format != CliOptions::Format::Csv)
                return QStringLiteral("--output writes CSV, not %1").arg(given.value(format));
            o.output = given.value(output);
            o.format = CliOptions::Format::Csv;
        }
        return {};
    }
};

// The exporters of watch: the MQTT broker and its topics, the Prometheus listener.
struct ExportOptions {
    const QCommandLineOption mqtt{QStringLiteral("mqtt"),
                                  QStringLiteral("Publish every reading to this MQTT broker: mqtt://HOST[:PORT] "
                                                 "(default port 1883) or mqtts://HOST[:PORT] (TLS, default 8883)."),
                                  QStringLiteral("url")};
    const QCommandLineOption mqttCafile{QStringLiteral("mqtt-cafile"),
                                        QStringLiteral("With mqtts://: the CA certificate (PEM) the broker's "
                                                       "certificate must be signed by. Default: the system's CAs."),
                                        QStringLiteral("file")};
    const QCommandLineOption mqttNode{
        QStringLiteral("mqtt-node"),
        QStringLiteral("This watch's name in topics and Home Assistant ids: A-Z a-z 0-9 _ "
                       "-. Default: the host name."),
        QStringLiteral("name")};
    const QCommandLineOption mqttPrefix{QStringLiteral("mqtt-prefix"),
                                        QStringLiteral("Topics start with this. Default es1wr."),
                                        QStringLiteral("topic")};
    const QCommandLineOption mqttDiscovery{QStringLiteral("mqtt-discovery-prefix"),
                                           QStringLiteral("Home Assistant's discovery prefix. Default homeassistant."),
                                           QStringLiteral("topic")};
    const QCommandLineOption mqttCredentials{QStringLiteral("mqtt-credentials"),
                                             QStringLiteral("The user name (first line) and password (second line) "
                                                            "for the broker; mode 600. Else systemd's credential "
                                                            "'mqtt', else $ES1WR_MQTT_USERNAME and "
                                                            "$ES1WR_MQTT_PASSWORD."),
                                             QStringLiteral("file")};
    const QCommandLineOption mqttAllowSet{QStringLiteral("mqtt-allow-set"),
                                          QStringLiteral("Take TH/TL writes from the command topics (Home Assistant "
                                                         "number entities).")};
    const QCommandLineOption attachedSet{QStringLiteral("allow-attached-set"),
                                         QStringLiteral("Take TH/TL writes from es1wr programs that attach to this "
                                                        "watch's line (es1wr-cli set, the window). Off by default.")};
    const QCommandLineOption metrics{QStringLiteral("metrics"),
                                     QStringLiteral("Serve Prometheus metrics at http://ADDRESS:PORT/metrics. "
                                                    "ADDRESS defaults to 127.0.0.1 (this machine only); an IPv6 "
                                                    "one goes in brackets, [::1]:9105; port 0: any free port, "
                                                    "told on stderr."),
                                     QStringLiteral("[address:]port")};
    const QCommandLineOption web{QStringLiteral("web"),
                                 QStringLiteral("Serve a read-only page of the boards at http://ADDRESS:PORT/ "
                                                "(live readings, names, alarms and, with --history, charts) and "
                                                "its JSON at /api/v1/. ADDRESS defaults to 127.0.0.1 (this machine "
                                                "only); port 0: any free port, told on stderr."),
                                 QStringLiteral("[address:]port")};

    // Checks the broker first, since the other MQTT options have no meaning without it, then the
    // two HTTP listeners. The listener addresses must both be parsed before they can be compared.
    Refusal read(const Given& given, CliOptions& o) const {
        // A reference into the options: parseUrl() and the lines below write straight into o.mqtt,
        // and broker.enabled() tells from then on whether a broker was given.
        MqttOptions& broker = o.mqtt;
        if (given.isSet(mqtt)) {
            QString why;
            if (!MqttOptions::parseUrl(given.value(mqtt), &broker, &why))
                return QStringLiteral("--mqtt: %1").arg(why);
        }
        if (o.command == Command::MqttForget && !broker.enabled())
            return QStringLiteral("mqtt-forget needs --mqtt, the broker");
        // Refuses the first of these options that was given without a broker, in the order of this
        // list. An option set in a --config file counts as given too, so such a file needs its
        // mqtt line as well.
        for (const QCommandLineOption* opt :
             {&mqttCafile, &mqttNode, &mqttPrefix, &mqttDiscovery, &mqttCredentials, &mqttAllowSet})
            if (given.isSet(*opt) && !broker.enabled())
                return QStringLiteral("--%1 needs --mqtt").arg(opt->names().constFirst());
        if (given.isSet(mqttCafile)) {
            if (!broker.tls)
                return QStringLiteral("--mqtt-cafile needs an mqtts:// broker");
            if (given.value(mqttCafile).isEmpty())
                return QStringLiteral("--mqtt-cafile needs a path");
            broker.cafile = QDir::cleanPath(QFileInfo(given.value(mqttCafile)).absoluteFilePath());
        }
        // The default node goes through the same check as a given one, so a host name that does
        // not fit a topic is refused here, and --mqtt-node is the way to name another. Without a
        // broker neither line does anything.
        if (broker.enabled())
            broker.node = given.isSet(mqttNode) ? given.value(mqttNode) : MqttTopics::defaultNode();
        if (broker.enabled() && !MqttTopics::validNode(broker.node))
            return QStringLiteral("--mqtt-node must be 1 to 64 of A-Z a-z 0-9 _ -, not '%1'").arg(broker.node);
        if (given.isSet(mqttPrefix))
            broker.prefix = given.value(mqttPrefix);
        if (given.isSet(mqttDiscovery))
            broker.discoveryPrefix = given.value(mqttDiscovery);
        // Runs even when neither option nor a broker was given, and for commands such as read that
        // have no MQTT options. The defaults in MqttOptions must therefore pass validPrefix()
        // themselves, or every command would be refused.
        for (const auto& [name, topic] :
             {std::pair{"--mqtt-prefix", broker.prefix}, std::pair{"--mqtt-discovery-prefix", broker.discoveryPrefix}})
            if (!MqttTopics::validPrefix(topic))
                return QStringLiteral("%1 must be topic levels of printable ASCII without + or #, none empty, not "
                                      "'%2'")
                    .arg(QLatin1String(name), topic);
        if (given.isSet(mqttCredentials)) {
            if (given.value(mqttCredentials).isEmpty())
                return QStringLiteral("--mqtt-credentials needs a path");
            // Stored as an absolute path; the file itself is not opened here, so a missing or
            // unreadable one does not count as a bad command line at this point.
            broker.credentials = QDir::cleanPath(QFileInfo(given.value(mqttCredentials)).absoluteFilePath());
        }
        broker.allowSet = given.isSet(mqttAllowSet);
        o.attachedSet = given.isSet(attachedSet);
        if (given.isSet(metrics)) {
            QString why;
            if (!MetricsOptions::parse(given.value(metrics), &o.metrics, &why))
                return QStringLiteral("--metrics: %1").arg(why);
        }
        if (given.isSet(web)) {
            QString why;
            if (!MetricsOptions::parse(given.value(web), &o.web, &why))
                return QStringLiteral("--web: %1").arg(why);
            // Two listeners cannot bind the same address and port. Port 0 is left out because the
            // system then picks a free port for each. Addresses are compared as parsed values, so
            // two spellings of one IPv6 address count as equal; the same port on two different
            // addresses passes.
            if (o.metrics.enabled() && o.metrics.port != 0 && o.metrics.port == o.web.port &&
                QHostAddress(o.metrics.address) == QHostAddress(o.web.address))
                return QStringLiteral("--web and --metrics need ports of their own");
        }
        // Two listeners split the connections the descriptors allow.
        if (o.metrics.enabled() && o.web.enabled())
            o.metrics.share = o.web.share = 2;
        return {};
    }
};

// What watch does on an event: the command it runs, and for how long at most.
struct EventOptions {
    const QCommandLineOption onEvent{QStringLiteral("on-event"),
                                     QStringLiteral("Run this command for each event (alarm on or off, sensor gone, "
                                                    "back or replaced, board silent or back), its details in "
                                                    "ES1WR_* environment variables. No shell: words are split as "
                                                    "a shell would, nothing expanded. One run at a time."),
                                     QStringLiteral("command")};
    const QCommandLineOption onEventTimeout{QStringLiteral("on-event-timeout"),
                                            QStringLiteral("End a run of the --on-event command after this many "
                                                           "seconds, 1..3600. Default 10."),
                                            QStringLiteral("seconds")};

    // The command is split into words at this point, so a mistake in its quoting is refused before
    // the first cycle and not found at the first event.
    Refusal read(const Given& given, CliOptions& o) const {
        if (given.isSet(onEvent)) {
            QString why;
            const auto command = EventCommand::parse(given.value(onEvent), &why);
            if (!command)
                return why;
            o.onEvent = *command;
        }
        if (given.isSet(onEventTimeout)) {
            // Looked at before the number, so a limit without a command gets this refusal even
            // when its value is wrong as well.
            if (!given.isSet(onEvent))
                return QStringLiteral("--on-event-timeout goes with --on-event");
            bool ok = false;
            const double s = given.value(onEventTimeout).toDouble(&ok);
            if (!ok || !std::isfinite(s) || s < 1 || s > 3600)
                return QStringLiteral("--on-event-timeout must be 1..3600 seconds, not '%1'")
                    .arg(given.value(onEventTimeout));
            // Kept in milliseconds, so fractions of a second count: 1.5 becomes 1500. The bounds
            // were checked on the seconds, which leaves 1000 to 3600000 here.
            o.onEventTimeLimit = std::chrono::milliseconds(std::llround(s * 1000));
        }
        return {};
    }
};

// The history store: the one watch records into and for how long, the one history reads and which span of it.
struct HistoryOptions {
    // The same option name serves two purposes: history reads the file, watch writes into it. The
    // command changes the help text here, while read() makes the difference in the default.
    explicit HistoryOptions(Command command)
        : history(QStringLiteral("history"),
                  command == Command::History
                      ? QStringLiteral("The history file to read. Default: the window's, %1.")
                            .arg(HistoryStore::defaultPath())
                      : QStringLiteral("Also record the readings and events into this history file (created if "
                                       "missing; the window's is %1).")
                            .arg(HistoryStore::defaultPath()),
                  QStringLiteral("file")) {}

    const QCommandLineOption history;
    const QCommandLineOption keepDays{QStringLiteral("keep-days"),
                                      QStringLiteral("With --history: keep this many days, 0..36500 (0: everything). "
                                                     "Default 365."),
                                      QStringLiteral("days")};
    const QCommandLineOption since{QStringLiteral("since"), QStringLiteral("From this time on. Default: the oldest."),
                                   QStringLiteral("time")};
    const QCommandLineOption until{QStringLiteral("until"), QStringLiteral("Before this time. Default: now."),
                                   QStringLiteral("time")};
    const QCommandLineOption events{QStringLiteral("events"),
                                    QStringLiteral("The events (board silent or back, sensor gone, back or replaced, "
                                                   "alarm on or off, thresholds written) instead of the readings.")};

    // nowMsecs: what "now" and a time ago count from.
    Refusal read(const Given& given, qint64 nowMsecs, CliOptions& o) const {
        // A path that was given holds for both commands. Without one, history falls back to the
        // default file, whereas for watch o.history stays as it was, so that recording is
        // something the user asks for.
        if (given.isSet(history)) {
            if (given.value(history).isEmpty())
                return QStringLiteral("--history needs a path");
            o.history = QDir::cleanPath(QFileInfo(given.value(history)).absoluteFilePath());
        } else if (o.command == Command::History) {
            o.history = HistoryStore::defaultPath();
        }
        // The number is checked before the need for --history, so a bad number is told first. 0 is
        // a valid value and means that nothing is dropped for its age.
        if (given.isSet(keepDays)) {
            bool ok = false;
            const int days = given.value(keepDays).toInt(&ok);
            if (!ok || days < 0 || days > 36500)
                return QStringLiteral("--keep-days must be 0..36500, not '%1'").arg(given.value(keepDays));
            if (!given.isSet(history))
                return QStringLiteral("--keep-days goes with --history");
            o.keepDays = days;
        }
        // Pairs each option with the field it fills, so both bounds go through the same code. Both
        // count from the same nowMsecs: "2h" and "1h" lie exactly one hour apart, however long the
        // parsing takes.
        for (const auto& [option, out] : {std::pair{&since, &o.since}, std::pair{&until, &o.until}}) {
            if (!given.isSet(*option))
                continue;
            *out = TimeArgument::parse(given.value(*option), nowMsecs);
            if (!*out)
                return QStringLiteral("--%1 must be now, a time ago (30m, 2h, 7d) or an ISO 8601 date and time, not "
                                      "'%2'")
                    .arg(option->names().constFirst(), given.value(*option));
        }
        // Equal times are refused as well: the span takes in its start but not its end, so it
        // would be empty. With one bound missing there is nothing to compare, and a start in the
        // future is not caught here.
        if (o.since && o.until && *o.since >= *o.until)
            return QStringLiteral("--since must come before --until");
        o.events = given.isSet(events);
        return {};
    }
};

// A threshold given in °F, as whole °C: the nearest (halves away from zero); rounded says so when it is not exact.
std::optional<int8_t> fromFahrenheit(const QString& text, const QString& option, QStringList* rounded) {
    // Two steps can fail, the reading of the number and its conversion into the range of a
    // threshold; both end in nullopt, and the caller words the refusal for either.
    const auto thousandths = ThresholdNumber::parseThousandths(text.toUtf8());
    const auto t = thousandths ? Fahrenheit::threshold(*thousandths) : std::nullopt;
    if (!t)
        return std::nullopt;
    // Rounding is not an error: a note is added for the caller to show and the value is used. 86
    // °F is exactly 30 °C and adds none; 80 °F is 26.67 °C, so 27 is written and the note says so.
    if (t->rounded)
        *rounded << QStringLiteral("%1 %2 °F is %3 °C: %4 °C is written")
                        .arg(option, text.trimmed(), QString::number(t->exact, 'f', 2), QString::number(t->celsius));
    return t->celsius;
}

// What set writes: the channel and the thresholds.
struct SetOptions {
    const QCommandLineOption channel{
        {"c", "channel"}, QStringLiteral("The sensor's channel, 1 or 2."), QStringLiteral("channel")};
    const QCommandLineOption th{QStringLiteral("th"),
                                QStringLiteral("TH, a whole number of °C, -128..127 (with --fahrenheit: °F, -199..261, "
                                               "written as the nearest whole °C). Without it TH stays as it is."),
                                QStringLiteral("degrees")};
    const QCommandLineOption tl{QStringLiteral("tl"), QStringLiteral("TL, the same way. Without it TL stays as it is."),
                                QStringLiteral("degrees")};

    // Checks that the command is complete before it looks at values: a channel and at least one
    // threshold are needed. Both thresholds then go through one lambda, which uses the unit that
    // OutputOptions::read() has stored in o.fahrenheit.
    Refusal read(const Given& given, CliOptions& o) const {
        // Needed because parse() runs this group for every command: without it, read or watch
        // would be refused for lacking --channel.
        if (o.command != Command::Set)
            return {};
        if (!given.isSet(channel) || (!given.isSet(th) && !given.isSet(tl)))
            return QStringLiteral("set needs --channel, and --th, --tl or both");
        const QString c = given.value(channel);
        // Compared as text, so "01", "+1" or " 1" is refused and the conversion below cannot fail.
        if (c != QStringLiteral("1") && c != QStringLiteral("2"))
            return QStringLiteral("--channel must be 1 or 2, not '%1'").arg(c);
        // The user counts channels from 1, the program from 0: "2" is stored as 1.
        o.channel = c.toInt() - 1;
        // Returns an empty text when the option is fine or absent. An absent one leaves its field
        // without a value, which is how the rest of the program can tell "keep the sensor's value"
        // from a threshold of 0.
        const auto threshold = [&given, &o](const QCommandLineOption& opt, std::optional<int8_t>& out) {
            if (!given.isSet(opt))
                return QString();
            const QString name = QStringLiteral("--") + opt.names().constFirst();
            const QString text = given.value(opt);
            // Right only because the output group is read before this one in parse(). Read the
            // other way round, "--th 86 --fahrenheit" would be taken as 86 °C instead of 30 °C.
            if (o.fahrenheit) {
                out = fromFahrenheit(text, name, &o.rounded);
                return out ? QString()
                           : QStringLiteral("%1 must be a number of °F from -199 to 261 (a whole °C from -128 to 127 "
                                            "once converted), not '%2'")
                                 .arg(name, text);
            }
            // The same whole numbers an MQTT command takes, no hexadecimal: what reaches the sensor is what was meant.
            out = ThresholdNumber::parse(text.toUtf8());
            return out ? QString()
                       : QStringLiteral("%1 must be a whole number of °C from -128 to 127, not '%2'").arg(name, text);
        };
        // The braces evaluate both calls, TH first, before the loop starts. Both fields and their
        // rounding notes are thus filled in, and if both values are wrong, the refusal for TH is
        // the one told.
        for (const QString& why : {threshold(th, o.th), threshold(tl, o.tl)})
            if (!why.isEmpty())
                return why;
        return {};
    }
};

// What mqtt-forget takes off the broker: the boards, or the whole node; or only what it would.
struct ForgetOptions {
    const QCommandLineOption board{QStringLiteral("board"),
                                   QStringLiteral("Only these boards of the node: addresses and ranges as "
                                                  "--address takes them (130,131,140-142), or p2p for a point-to-"
                                                  "point one. Default: the whole node."),
                                   QStringLiteral("boards")};
    const QCommandLineOption dryRun{QStringLiteral("dry-run"),
                                    QStringLiteral("Print what would be removed, and remove nothing.")};
    // A watch's configuration file: its MQTT options are taken, the others left alone.
    const QCommandLineOption config{QStringLiteral("config"),
                                    QStringLiteral("The MQTT options of this watch configuration file (its other "
                                                   "options are left alone); the command line wins."),
                                    QStringLiteral("file")};

    // Turns --board into the keys to remove. An empty o.boards means the whole node, so a list
    // that cannot be read must end in a refusal and not in an empty result.
    Refusal read(const Given& given, CliOptions& o) const {
        if (o.command != Command::MqttForget)
            return {};
        o.dryRun = given.isSet(dryRun);
        if (!given.isSet(board))
            return {};
        // In the order given, each once.
        for (const QString& item : given.value(board).split(u',')) {
            // Starts as the point-to-point key and is replaced when the item is anything else.
            // Items are parsed one at a time so that p2p can stand among addresses:
            // "130-132,131,p2p" gives 130, 131, 132, p2p. An empty item, as in "130,", is refused
            // by AddressList::parse().
            QStringList keys{QStringLiteral("p2p")};
            if (item != keys.constFirst()) {
                QString why;
                const auto list = AddressList::parse(item, &why);
                if (!list)
                    return QStringLiteral("--board: %1, or p2p").arg(why);
                keys.clear();
                for (int32_t a : *list)
                    keys << QString::number(a);
            }
            for (const QString& key : std::as_const(keys))
                if (!o.boards.contains(key))
                    o.boards << key;
        }
        return {};
    }
};

// Every option of the program, by group; a subcommand takes some of them.
struct OptionGroups {
    // The command is passed to the two groups whose help texts depend on it. The other groups are
    // built the same for every command; of() then picks from them.
    explicit OptionGroups(Command command) : link(command), history(command) {}

    GeneralOptions general;
    LinkOptions link;
    OutputOptions output;
    ExportOptions exporters;
    EventOptions events;
    HistoryOptions history;
    SetOptions set;
    ForgetOptions forget;

    // A subcommand's options, in the order its --help lists them.
    QList<QCommandLineOption> of(Command command) const {
        // Reads a file and talks to no board, so it takes none of the link options and returns
        // before they are put in the list.
        if (command == Command::History)
            return {general.help,   general.verbose, history.history,   history.since, history.until,
                    history.events, output.format,   output.fahrenheit, general.names};
        // Talks to the broker alone, so it also goes without the link options. It takes
        // forget.config, whose help text says that just the MQTT options of the file count, in
        // place of general.config.
        if (command == Command::MqttForget)
            return {general.help,
                    general.verbose,
                    forget.config,
                    exporters.mqtt,
                    exporters.mqttCafile,
                    exporters.mqttNode,
                    exporters.mqttPrefix,
                    exporters.mqttDiscovery,
                    exporters.mqttCredentials,
                    forget.board,
                    forget.dryRun};
        // The start shared by the four commands that talk to a board; the switch appends what is
        // particular to the command.
        QList<QCommandLineOption> options{general.help, link.device,  link.port,      link.baud,
                                          link.mode,    link.address, general.verbose};
        switch (command) {
        case Command::Read:
            options << output.format << output.fahrenheit << general.names;
            break;
        case Command::Watch:
            // This list has a second use: readConfigFile() takes it as the set of names a watch's
            // file may hold, also when mqtt-forget reads that file. An option added here is
            // thereby accepted in the file as well.
            options << output.format << output.fahrenheit << output.interval << output.count << output.interleave
                    << output.output << general.config << exporters.mqtt << exporters.mqttCafile << exporters.mqttNode
                    << exporters.mqttPrefix << exporters.mqttDiscovery << exporters.mqttCredentials
                    << exporters.mqttAllowSet << exporters.attachedSet << exporters.metrics << exporters.web
                    << history.history << history.keepDays << events.onEvent << events.onEventTimeout << general.names;
            break;
        case Command::Scan:
            options << output.format << general.names;
            break;
        case Command::Set:
            options << set.channel << set.th << set.tl << output.fahrenheit;
            break;
        // Both have returned above; the labels are here so that the switch names every command of
        // the table.
        case Command::History:
        case Command::MqttForget:
            break;
        }
        return options;
    }
};

// An option given twice is a mistake whichever of the two was meant (set --th 30 --th 31): nothing is guessed.
// A --config file's options are not counted here: the command line overrides them on purpose.
Refusal givenTwice(const QCommandLineParser& parser, const QList<QCommandLineOption>& options) {
    // Qt lists a name for each time it occurs, in the form it was typed. Short and long forms have
    // to be counted together: "-a 130 --address 131" gives "a" and "address", two occurrences of
    // one option.
    const QStringList given = parser.optionNames();
    for (const QCommandLineOption& option : options) {
        const qsizetype times = std::count_if(given.begin(), given.end(),
                                              [&option](const QString& name) { return option.names().contains(name); });
        // The last name is the long one, since options with two names are declared short form
        // first. Switches are counted too, so "-v --verbose" is refused.
        if (times > 1)
            return QStringLiteral("--%1 is given %2 times: give it once").arg(option.names().constLast()).arg(times);
    }
    return {};
}

// Parses the command line again behind the options of the --config file, so that the command line's win.
// fileOptions: what the file may hold (mqtt-forget reads a watch's file); only the command's own options are taken.
Refusal readConfigFile(QCommandLineParser& parser, const QString& path, const QStringList& args,
                       const QList<QCommandLineOption>& options, const QList<QCommandLineOption>& fileOptions) {
    // Builds the names the file may use: long names alone, each with a flag that says whether the
    // option takes a value. An option declared without a value name is a switch.
    QList<ConfigFile::Option> known;
    for (const QCommandLineOption& option : fileOptions) {
        const QString name = option.names().constLast();
        // Neither makes sense inside a file: help is a question for the command line, and a file
        // that named another file would need a further round of parsing.
        if (name != QStringLiteral("help") && name != QStringLiteral("config"))
            known.append({name, !option.valueName().isEmpty()});
    }
    QString why;
    const auto fromFile = ConfigFile::arguments(path, known, &why);
    if (!fromFile)
        return why;
    QStringList taken;
    // Keeps the options this command knows. The name is what stands between the two dashes and the
    // first "=": "--interval=5" gives "interval", which mqtt-forget does not take, so it is
    // dropped without a word instead of failing the second parse.
    for (const QString& argument : *fromFile) {
        const QString name = argument.mid(2).section(u'=', 0, 0);
        if (std::any_of(options.begin(), options.end(),
                        [&name](const QCommandLineOption& option) { return option.names().contains(name); }))
            taken << argument;
    }
    // The file's options go in front because the last value of an option wins. With "interval = 2"
    // in the file, "watch --config f --interval 5" becomes "--interval=2 --config f --interval 5"
    // and yields 5. The subcommand, args[1], is left out as in the first parse. A switch the file
    // turns on stays on, since the command line has no form that turns it off.
    QStringList all = QStringList{args.value(0)} + taken + args.mid(2);
    // A new parse replaces the results of the first. The refusal names the file, because the
    // mistake may stand there and not in what the user typed.
    if (!parser.parse(all))
        return QStringLiteral("%1 (with %2)").arg(parser.errorText(), path);
    return {};
}

} // namespace

// Help and version count as success, as does a command line that is ready to run; a refusal is the
// one case that ends with the usage code.
int CliCommandLine::Result::exitCode() const {
    return action == Action::Error ? kExitUsage : kExitOk;
}

// Points to the help that fits: "es1wr-cli watch --help" once the command is known, "es1wr-cli
// --help" when the first argument was missing or not recognised.
QString CliCommandLine::Result::refusal() const {
    return text + QStringLiteral("\nTry 'es1wr-cli %1--help'.").arg(command.isEmpty() ? QString() : command + u' ');
}

// Works from the outside in: help and version, the command, its options as a whole, the
// configuration file, and then the values group by group. It calls the parser's parse() and not
// process(), which would print and end the program itself, so the caller decides what to do with
// the result.
CliCommandLine::Result CliCommandLine::parse(const QStringList& args) {
    Result r;
    // Marks the shared result as an error and returns a copy of it. Options read before the
    // refusal are still in the copy, so r.options is of use only when the action is not an error.
    const auto fail = [&r](const QString& why) {
        r.action = Action::Error;
        r.text = why;
        return r;
    };
    // value() gives an empty text when there is no such argument, so a call without arguments
    // needs no check of its own and ends in the refusal that asks for a command.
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
    // Tells two mistakes apart: an option, or nothing, where the command belongs, as in "es1wr-cli
    // --port 2 read", and a word that is no command, which is quoted back.
    if (!sub)
        return fail(
            first.isEmpty() || first.startsWith(u'-')
                ? QStringLiteral("a command comes first: read, watch, scan, set, history or mqtt-forget")
                : QStringLiteral("unknown command '%1': read, watch, scan, set, history or mqtt-forget").arg(first));
    r.command = QString::fromLatin1(sub->name);
    CliOptions& o = r.options;
    // Must be set before the groups are built and read: they take their defaults and some of their
    // checks from o.command.
    o.command = sub->command;

    // Lives until the end of parse(), because the lambdas below and the option objects they ask
    // about refer to it.
    const OptionGroups groups(o.command);
    const QList<QCommandLineOption> options = groups.of(o.command);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(sub->description) + u'\n' + kExitCodes);
    parser.addOptions(options);
    // Made before the parser has run, which is fine as long as nothing is asked of it until
    // parse() has returned.
    const Given given(parser, options);

    // The subcommand is taken out, or Qt would report it as a positional argument. The program's
    // name stays in front because the parser skips the first element: "es1wr-cli read -p 2" is
    // parsed as "es1wr-cli -p 2".
    QStringList rest = args.mid(2);
    rest.prepend(args.value(0));
    if (!parser.parse(rest))
        return fail(parser.errorText());
    // Comes before the remaining checks, so --help works beside a stray argument or an incomplete
    // set. An unknown option or a missing value is still refused first, by the parse above.
    if (given.isSet(groups.general.help)) {
        r.action = Action::Help;
        QString text = parser.helpText();
        // Replaces the first line of Qt's help, which shows the program without its subcommand.
        // The text up to the first line break is swapped, and the description and the option list
        // below it are kept.
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: es1wr-cli %1 [options]").arg(r.command));
        r.text = text;
        return r;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // Has to run before the configuration file is merged: after that, an option given in the file
    // and again on the command line would be counted twice and refused, though overriding is
    // allowed.
    if (const Refusal why = givenTwice(parser, options); !why.isEmpty())
        return fail(why);
    // For mqtt-forget the file may hold whatever watch takes, so that a watch's own file can be
    // used as it is; for watch the permitted names are its own options.
    if (given.isSet(groups.general.config))
        if (const Refusal why = readConfigFile(parser, parser.value(groups.general.config), args, options,
                                               o.command == Command::MqttForget ? groups.of(Command::Watch) : options);
            !why.isEmpty())
            return fail(why);

    // Read after the merge, so that "verbose" in the configuration file works as well.
    o.verbose = given.isSet(groups.general.verbose);
    // Taken once, so that both ends of a history span count from the same moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Group by group, in this order: the first refusal is the one told.
    const std::function<Refusal()> groupsInTurn[] = {
        [&] { return groups.link.read(given, r.command, o); }, [&] { return groups.output.read(given, o); },
        [&] { return groups.exporters.read(given, o); },       [&] { return groups.events.read(given, o); },
        [&] { return groups.history.read(given, now, o); },    [&] { return groups.set.read(given, o); },
        [&] { return groups.forget.read(given, o); },          [&] { return groups.general.read(given, o); },
    };
    // The lambdas are called one at a time, and those after the first refusal do not run. The
    // order matters beyond the message shown: the output group must come before the set group,
    // which needs the unit.
    for (const auto& read : groupsInTurn)
        if (const Refusal why = read(); !why.isEmpty())
            return fail(why);
    return r;
}

} // namespace es1wr
