// es1wr-cli's command line read in this process: argument lists and the options they give, or the refusal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clicommandline.h"
#include "export/mqtttopics.h"
#include "history/historystore.h"

#include "es1wr/version.h"

#include <QDateTime>
#include <QDir>
#include <QtTest>

using namespace es1wr;

namespace {

using Fields = QMap<QString, QString>;
using Command = CliOptions::Command;

// Every field of the options in the user's words (the baud rate, the mode's name), so that a row names only what
// its arguments change, and a change to any other field shows.
Fields fields(const CliOptions& o) {
    const auto number = [](auto v) { return QString::number(v); };
    const auto yes = [](bool b) { return QString(b ? "yes" : "no"); };
    QStringList addresses;
    for (int32_t a : o.addresses)
        addresses << number(a);
    const MqttOptions& m = o.mqtt;
    return {
        {"command", number(int(o.command))},
        {"device", o.device},
        {"port", number(o.link.port)},
        {"baud", number(baudRate(o.link.baud))},
        {"mode", QStringList{"p2p", "ms1", "ms2"}.value(static_cast<qsizetype>(o.link.mode), "?")},
        {"addresses", addresses.join(u',')},
        {"slave", number(o.link.slaveAddress)},
        {"format", QStringList{"text", "json", "csv"}.value(int(o.format), "?")},
        {"fahrenheit", yes(o.fahrenheit)},
        {"verbose", yes(o.verbose)},
        {"interval", number(o.interval.count())},
        {"count", o.count ? number(*o.count) : QString()},
        {"interleave", yes(o.interleave)},
        {"output", o.output},
        {"mqtt", m.enabled() ? QString("%1://%2:%3").arg(m.tls ? "mqtts" : "mqtt", m.host).arg(m.port) : QString()},
        {"mqtt-cafile", m.cafile},
        {"mqtt-node", m.node},
        {"mqtt-prefix", m.prefix},
        {"mqtt-discovery-prefix", m.discoveryPrefix},
        {"mqtt-credentials", m.credentials},
        {"mqtt-allow-set", yes(m.allowSet)},
        {"metrics", o.metrics.enabled() ? o.metrics.address + u' ' + number(*o.metrics.port) : QString()},
        {"web", o.web.enabled() ? o.web.address + u' ' + number(*o.web.port) : QString()},
        {"listeners' share", number(o.metrics.share) + u' ' + number(o.web.share)},
        {"history", o.history},
        {"keep-days", number(o.keepDays)},
        {"since", o.since ? number(*o.since) : QString()},
        {"until", o.until ? number(*o.until) : QString()},
        {"events", yes(o.events)},
        {"channel", number(o.channel)},
        {"th", o.th ? number(*o.th) : QString()},
        {"tl", o.tl ? number(*o.tl) : QString()},
        {"rounded", o.rounded.join(u'|')},
        {"boards", o.boards.join(u',')},
        {"dry-run", yes(o.dryRun)},
    };
}

// What a command given alone asks for, but for the fields of the rows below that say otherwise.
Fields bare(Command command) {
    CliOptions o;
    o.command = command;
    o.addresses = {128};
    return fields(o);
}

Command commandOf(const QString& name) {
    const QStringList names{"read", "watch", "scan", "set", "history", "mqtt-forget"};
    return static_cast<Command>(names.indexOf(name));
}

// The options the bash completion offers after each command.
QMap<QString, QStringList> completion() {
    QFile f(QStringLiteral(ES1WR_CLI_COMPLETION));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString script = QString::fromUtf8(f.readAll());
    const QString link = QRegularExpression(QStringLiteral("local link=\"([^\"]*)\"")).match(script).captured(1);
    QMap<QString, QStringList> offered;
    static const QRegularExpression kCommand(QStringLiteral("\\b([\\w-]+)\\) options=\"([^\"]*)\""));
    for (const QRegularExpressionMatch& m : kCommand.globalMatch(script))
        offered[m.captured(1)] = QString(m.captured(2))
                                     .replace(QStringLiteral("$link"), link)
                                     .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return offered;
}

QString absolute(const QString& relative) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(relative));
}

QString wholeBus() {
    QStringList all;
    for (int a = 128; a <= 255; ++a)
        all << QString::number(a);
    return all.join(u',');
}

CliCommandLine::Result parse(const QStringList& arguments) {
    return CliCommandLine::parse(QStringList{"es1wr-cli"} + arguments);
}

} // namespace

class TestCliCommandLine : public QObject {
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void refused_data();
    void refused();
    void endsBeforeRunning_data();
    void endsBeforeRunning();
    void eachCommandsOptions_data();
    void eachCommandsOptions();
    void timesCountFromNow();
};

void TestCliCommandLine::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Fields>("changed"); // over the command alone
    // The link.
    QTest::newRow("read alone") << QStringList{"read"} << Fields{};
    QTest::newRow("link, long names")
        << QStringList{"read", "--device", "/dev/../dev/ttyUSB0", "--baud", "9600", "--mode", "ms2", "--address", "200"}
        << Fields{
               {"device", "/dev/ttyUSB0"}, {"baud", "9600"}, {"mode", "ms2"}, {"addresses", "200"}, {"slave", "200"}};
    QTest::newRow("link, short names and =")
        << QStringList{"read", "-p", "3", "-b1200", "--mode=ms1", "-a", "131"}
        << Fields{{"port", "3"}, {"baud", "1200"}, {"mode", "ms1"}, {"addresses", "131"}, {"slave", "131"}};
    QTest::newRow("a relative device") << QStringList{"read", "--device", "ttyV0"}
                                       << Fields{{"device", absolute("ttyV0")}};
    QTest::newRow("a bus in the order given")
        << QStringList{"watch", "-m", "ms1", "-a", "140-142,130,131"}
        << Fields{{"mode", "ms1"}, {"addresses", "140,141,142,130,131"}, {"slave", "140"}};
    QTest::newRow("scan, the whole bus") << QStringList{"scan", "-m", "ms1"}
                                         << Fields{{"mode", "ms1"}, {"addresses", wholeBus()}};
    QTest::newRow("scan, some") << QStringList{"scan", "-m", "ms2", "-a", "254-255", "-f", "json"}
                                << Fields{
                                       {"mode", "ms2"}, {"addresses", "254,255"}, {"slave", "254"}, {"format", "json"}};
    // The output.
    QTest::newRow("JSON in °F, verbose") << QStringList{"read", "-f", "json", "-F", "-v"}
                                         << Fields{{"format", "json"}, {"fahrenheit", "yes"}, {"verbose", "yes"}};
    QTest::newRow("interval and count") << QStringList{"watch", "-i", "0.25", "-n", "3"}
                                        << Fields{{"interval", "250"}, {"count", "3"}};
    QTest::newRow("interleaved") << QStringList{"watch", "-m", "ms1", "-a", "130-131", "--interleave"}
                                 << Fields{{"interleave", "yes"},
                                           {"mode", "ms1"},
                                           {"addresses", "130,131"},
                                           {"slave", "130"}};
    QTest::newRow("interval, the shortest") << QStringList{"watch", "--interval", "0.1"} << Fields{{"interval", "100"}};
    QTest::newRow("interval, a day") << QStringList{"watch", "--interval", "86400"} << Fields{{"interval", "86400000"}};
    QTest::newRow("output file, CSV implied")
        << QStringList{"watch", "-o", "out.csv"} << Fields{{"output", "out.csv"}, {"format", "csv"}};
    QTest::newRow("output file, CSV said")
        << QStringList{"watch", "-o", "out.csv", "-f", "csv"} << Fields{{"output", "out.csv"}, {"format", "csv"}};
    // The exporters.
    QTest::newRow("MQTT, every option") << QStringList{"watch",
                                                       "--mqtt",
                                                       "mqtts://broker:8884",
                                                       "--mqtt-cafile",
                                                       "ca.pem",
                                                       "--mqtt-node",
                                                       "hall-2",
                                                       "--mqtt-prefix",
                                                       "site/es1wr",
                                                       "--mqtt-discovery-prefix",
                                                       "ha",
                                                       "--mqtt-credentials",
                                                       "creds",
                                                       "--mqtt-allow-set"}
                                        << Fields{
                                               {"mqtt", "mqtts://broker:8884"}, {"mqtt-cafile", absolute("ca.pem")},
                                               {"mqtt-node", "hall-2"},         {"mqtt-prefix", "site/es1wr"},
                                               {"mqtt-discovery-prefix", "ha"}, {"mqtt-credentials", absolute("creds")},
                                               {"mqtt-allow-set", "yes"}};
    QTest::newRow("MQTT, defaults") << QStringList{"watch", "--mqtt", "mqtt://broker"}
                                    << Fields{{"mqtt", "mqtt://broker:1883"}, {"mqtt-node", MqttTopics::defaultNode()}};
    QTest::newRow("MQTT over TLS, default port")
        << QStringList{"watch", "--mqtt", "mqtts://broker"}
        << Fields{{"mqtt", "mqtts://broker:8883"}, {"mqtt-node", MqttTopics::defaultNode()}};
    QTest::newRow("metrics on loopback") << QStringList{"watch", "--metrics", "9105"}
                                         << Fields{{"metrics", "127.0.0.1 9105"}};
    QTest::newRow("metrics, IPv6, any port")
        << QStringList{"watch", "--metrics", "[::1]:0"} << Fields{{"metrics", "::1 0"}};
    QTest::newRow("page on loopback") << QStringList{"watch", "--web", "8080"} << Fields{{"web", "127.0.0.1 8080"}};
    QTest::newRow("page and metrics split the connections")
        << QStringList{"watch", "--web", "0.0.0.0:8080", "--metrics", "9105"}
        << Fields{{"web", "0.0.0.0 8080"}, {"metrics", "127.0.0.1 9105"}, {"listeners' share", "2 2"}};
    // The history.
    QTest::newRow("history, the window's store")
        << QStringList{"history"} << Fields{{"history", HistoryStore::defaultPath()}};
    QTest::newRow("watch into a store, kept for ever")
        << QStringList{"watch", "--history", "h.sqlite", "--keep-days", "0"}
        << Fields{{"history", absolute("h.sqlite")}, {"keep-days", "0"}};
    QTest::newRow("history, a span of events") << QStringList{"history",
                                                              "--history",
                                                              "h.sqlite",
                                                              "--since",
                                                              "2026-12-16T06:00:00Z",
                                                              "--until",
                                                              "2026-12-16T07:30:00+01:00",
                                                              "--events",
                                                              "-f",
                                                              "csv",
                                                              "-F"}
                                               << Fields{{"history", absolute("h.sqlite")},
                                                         {"since", "1797400800000"},
                                                         {"until", "1797402600000"},
                                                         {"events", "yes"},
                                                         {"format", "csv"},
                                                         {"fahrenheit", "yes"}};
    // set.
    QTest::newRow("set on a bus") << QStringList{"set", "-m", "ms1", "-a", "200", "-c", "2", "--th", "-5", "--tl", "+7"}
                                  << Fields{{"mode", "ms1"},  {"addresses", "200"}, {"slave", "200"},
                                            {"channel", "1"}, {"th", "-5"},         {"tl", "7"}};
    QTest::newRow("set, the ends of the range") << QStringList{"set", "--channel", "1", "--th=0127", "--tl=-0128"}
                                                << Fields{{"channel", "0"}, {"th", "127"}, {"tl", "-128"}};
    // As an MQTT command gives them: spaces around the number, a fraction of zeros.
    QTest::newRow("set, as MQTT takes numbers") << QStringList{"set", "-c", "1", "--th", " 30.0", "--tl", "5 "}
                                                << Fields{{"channel", "0"}, {"th", "30"}, {"tl", "5"}};
    // One threshold alone: the other stays as the sensor holds it.
    QTest::newRow("set, TH alone") << QStringList{"set", "-c", "2", "--th", "30"}
                                   << Fields{{"channel", "1"}, {"th", "30"}};
    QTest::newRow("set, TL alone") << QStringList{"set", "-c", "1", "--tl", "-128"} << Fields{{"tl", "-128"}};
    // °F: the nearest whole °C, and a word when that is not exact; halves away from zero.
    QTest::newRow("set in °F, exact") << QStringList{"set", "-c", "1", "--th", "50", "--tl", "-40", "-F"}
                                      << Fields{{"th", "10"}, {"tl", "-40"}, {"fahrenheit", "yes"}};
    QTest::newRow("set in °F, rounded")
        << QStringList{"set", "-c", "1", "--th", "100", "--tl", "32.9", "--fahrenheit"}
        << Fields{{"th", "38"},
                  {"tl", "1"},
                  {"fahrenheit", "yes"},
                  {"rounded", "--th 100 °F is 37.78 °C: 38 °C is written|--tl 32.9 °F is 0.50 °C: 1 °C is written"}};
    QTest::newRow("set in °F, the ends of the range")
        << QStringList{"set", "-c", "1", "--th", "261", "--tl", "-199", "-F"}
        << Fields{{"th", "127"},
                  {"tl", "-128"},
                  {"fahrenheit", "yes"},
                  {"rounded", "--th 261 °F is 127.22 °C: 127 °C is written|--tl -199 °F is -128.33 °C: -128 °C is "
                              "written"}};
    QTest::newRow("set in °F, as typed") << QStringList{"set", "-c", "1", "--th", " +98.6 ", "--tl", "-40.000", "-F"}
                                         << Fields{{"th", "37"}, {"tl", "-40"}, {"fahrenheit", "yes"}};
    // mqtt-forget.
    QTest::newRow("forget a node") << QStringList{"mqtt-forget", "--mqtt", "mqtt://broker", "--mqtt-node", "old"}
                                   << Fields{{"mqtt", "mqtt://broker:1883"}, {"mqtt-node", "old"}};
    QTest::newRow("forget boards, dry run")
        << QStringList{"mqtt-forget", "--mqtt", "mqtt://b", "--board", "131,p2p,140-141,131", "--dry-run"}
        << Fields{{"mqtt", "mqtt://b:1883"},
                  {"mqtt-node", MqttTopics::defaultNode()},
                  {"boards", "131,p2p,140,141"},
                  {"dry-run", "yes"}};
}

void TestCliCommandLine::options() {
    QFETCH(QStringList, arguments);
    QFETCH(Fields, changed);
    const CliCommandLine::Result r = parse(arguments);
    QVERIFY2(r.action == CliCommandLine::Action::Run, qPrintable(r.text));
    QCOMPARE(r.exitCode(), 0);
    QCOMPARE(r.command, arguments.first());
    Fields want = bare(commandOf(arguments.first()));
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        QVERIFY2(want.contains(it.key()), qPrintable(it.key()));
        want[it.key()] = it.value();
    }
    const Fields got = fields(r.options);
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(QString("%1: '%2', not '%3'").arg(it.key(), got.value(it.key()), it.value())));
}

void TestCliCommandLine::refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString commands = "read, watch, scan, set, history or mqtt-forget";
    // Before any option is looked at.
    QTest::newRow("no command") << QStringList{} << "a command comes first: " + commands;
    QTest::newRow("an option first") << QStringList{"--verbose", "read"} << "a command comes first: " + commands;
    QTest::newRow("unknown command") << QStringList{"reed"} << "unknown command 'reed': " + commands;
    QTest::newRow("unknown option") << QStringList{"read", "--colour"} << "Unknown option 'colour'.";
    QTest::newRow("watch option for read") << QStringList{"read", "--count", "3"} << "Unknown option 'count'.";
    QTest::newRow("link option for history")
        << QStringList{"history", "--device", "/dev/ttyS0"} << "Unknown option 'device'.";
    QTest::newRow("no value") << QStringList{"read", "--baud"} << "Missing value after '--baud'.";
    QTest::newRow("stray argument") << QStringList{"read", "now"} << "unexpected argument 'now'";
    QTest::newRow("TH twice") << QStringList{"set", "-c", "1", "--th", "30", "--th", "31", "--tl", "0"}
                              << "--th is given 2 times: give it once";
    QTest::newRow("a switch twice, long and short")
        << QStringList{"read", "--fahrenheit", "-F"} << "--fahrenheit is given 2 times: give it once";
    // The link.
    QTest::newRow("port 5 and a device") << QStringList{"read", "--port", "5", "--device", "/dev/ttyS0"}
                                         << "--device and --port are alternatives: --device stands for COM1";
    QTest::newRow("an empty device") << QStringList{"read", "--device", ""} << "--device needs a path";
    QTest::newRow("port 5") << QStringList{"read", "--port", "5"} << "--port must be 1..4, not '5'";
    QTest::newRow("port 0") << QStringList{"read", "-p", "0"} << "--port must be 1..4, not '0'";
    QTest::newRow("baud 115200") << QStringList{"read", "--baud", "115200"}
                                 << "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '115200'";
    QTest::newRow("baud by its code") << QStringList{"read", "-b", "5"}
                                      << "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '5'";
    QTest::newRow("mode ms3") << QStringList{"read", "--mode", "ms3"} << "--mode must be p2p, ms1 or ms2, not 'ms3'";
    QTest::newRow("mode by its code") << QStringList{"read", "-m", "1"} << "--mode must be p2p, ms1 or ms2, not '1'";
    QTest::newRow("address 127") << QStringList{"read", "-m", "ms1", "-a", "127"}
                                 << "--address: '127' is no address 128..255 or range LOW-HIGH of them";
    QTest::newRow("backwards range") << QStringList{"watch", "-m", "ms1", "-a", "140-130"}
                                     << "--address: '140-130' is no address 128..255 or range LOW-HIGH of them";
    QTest::newRow("list point to point") << QStringList{"read", "-a", "130,131"}
                                         << "several addresses need a master-slave bus: --mode ms1 or ms2";
    QTest::newRow("list for set") << QStringList{"set", "-m",   "ms1", "-a",   "130,131", "-c",
                                                 "1",   "--th", "1",   "--tl", "0"}
                                  << "--address: set takes one address";
    QTest::newRow("scan point to point") << QStringList{"scan"} << "scan needs a master-slave bus: --mode ms1 or ms2";
    // The output.
    QTest::newRow("format xml") << QStringList{"read", "-f", "xml"} << "--format must be text, json or csv, not 'xml'";
    for (const char* interval : {"0", "0.09", "86401", "inf", "nan", "1s"})
        QTest::addRow("interval %s", interval)
            << QStringList{"watch", "--interval", interval}
            << QString("--interval must be 0.1..86400 seconds, not '%1'").arg(interval);
    for (const char* count : {"0", "-1", "2.5"})
        QTest::addRow("count %s", count) << QStringList{"watch", "-n", count}
                                         << QString("--count must be a whole number from 1, not '%1'").arg(count);
    QTest::newRow("an empty output") << QStringList{"watch", "--output", ""} << "--output needs a path";
    QTest::newRow("output as JSON") << QStringList{"watch", "--output", "x.csv", "--format", "json"}
                                    << "--output writes CSV, not json";
    // The exporters.
    QTest::newRow("MQTT over HTTP") << QStringList{"watch", "--mqtt", "http://broker"}
                                    << "--mqtt: must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not "
                                       "'http://broker'";
    QTest::newRow("MQTT with a password")
        << QStringList{"watch", "--mqtt", "mqtt://me:secret@broker"}
        << "--mqtt: no user or password in the URL: put them in a --mqtt-credentials file";
    QTest::newRow("allow set without MQTT")
        << QStringList{"watch", "--mqtt-allow-set"} << "--mqtt-allow-set needs --mqtt";
    QTest::newRow("a CA file without TLS") << QStringList{"watch", "--mqtt", "mqtt://b", "--mqtt-cafile", "/etc/ca.pem"}
                                           << "--mqtt-cafile needs an mqtts:// broker";
    QTest::newRow("an empty CA file") << QStringList{"watch", "--mqtt", "mqtts://b", "--mqtt-cafile", ""}
                                      << "--mqtt-cafile needs a path";
    QTest::newRow("a node with a dot") << QStringList{"watch", "--mqtt", "mqtt://b", "--mqtt-node", "a.b"}
                                       << "--mqtt-node must be 1 to 64 of A-Z a-z 0-9 _ -, not 'a.b'";
    QTest::newRow("a wildcard in the prefix")
        << QStringList{"watch", "--mqtt", "mqtt://b", "--mqtt-prefix", "site/+/x"}
        << "--mqtt-prefix must be topic levels of printable ASCII without + or #, none empty, not 'site/+/x'";
    QTest::newRow("an empty level in the discovery prefix")
        << QStringList{"watch", "--mqtt", "mqtt://b", "--mqtt-discovery-prefix", "ha//x"}
        << "--mqtt-discovery-prefix must be topic levels of printable ASCII without + or #, none empty, not 'ha//x'";
    QTest::newRow("an empty credentials file")
        << QStringList{"watch", "--mqtt", "mqtt://b", "--mqtt-credentials", ""} << "--mqtt-credentials needs a path";
    QTest::newRow("metrics port 65536") << QStringList{"watch", "--metrics", "65536"}
                                        << "--metrics: the port must be 0..65535, not '65536'";
    QTest::newRow("page on the metrics' port") << QStringList{"watch", "--metrics", "9105", "--web", "127.0.0.1:9105"}
                                               << "--web and --metrics need ports of their own";
    QTest::newRow("page without a port")
        << QStringList{"watch", "--web", "[::1]"}
        << "--web: must be [ADDRESS:]PORT with an IPv4 address or an IPv6 one in brackets, not '[::1]'";
    // The history.
    QTest::newRow("an empty history") << QStringList{"watch", "--history", ""} << "--history needs a path";
    QTest::newRow("keep days -1") << QStringList{"watch", "--history", "h.sqlite", "--keep-days", "-1"}
                                  << "--keep-days must be 0..36500, not '-1'";
    QTest::newRow("keep days 36501") << QStringList{"watch", "--history", "h.sqlite", "--keep-days", "36501"}
                                     << "--keep-days must be 0..36500, not '36501'";
    QTest::newRow("keep days without a history")
        << QStringList{"watch", "--keep-days", "30"} << "--keep-days goes with --history";
    QTest::newRow("since yesterday") << QStringList{"history", "--since", "yesterday"}
                                     << "--since must be now, a time ago (30m, 2h, 7d) or an ISO 8601 date and time, "
                                        "not 'yesterday'";
    QTest::newRow("until before since") << QStringList{"history", "--since", "1h", "--until", "2h"}
                                        << "--since must come before --until";
    // set.
    QTest::newRow("no threshold") << QStringList{"set", "-c", "1"} << "set needs --channel, and --th, --tl or both";
    QTest::newRow("no channel") << QStringList{"set", "--th", "5"} << "set needs --channel, and --th, --tl or both";
    QTest::newRow("channel 3") << QStringList{"set", "-c", "3", "--th", "5", "--tl", "0"}
                               << "--channel must be 1 or 2, not '3'";
    QTest::newRow("channel 01") << QStringList{"set", "-c", "01", "--th", "5", "--tl", "0"}
                                << "--channel must be 1 or 2, not '01'";
    for (const char* th : {"128", "7.5", "0x10", "$4B", "00001", "5 5", ""})
        QTest::addRow("TH '%s'", th) << QStringList{"set", "-c", "1", "--th", th, "--tl", "0"}
                                     << QString("--th must be a whole number of °C from -128 to 127, not '%1'").arg(th);
    QTest::newRow("TL -129") << QStringList{"set", "-c", "2", "--th", "0", "--tl", "-129"}
                             << "--tl must be a whole number of °C from -128 to 127, not '-129'";
    for (const char* f : {"262", "-200", "1e2", "0x40", "nan", "98,6", "", "98.6001", "5.", ".5", "+-5", "12345", "1 2",
                          "\u0663\u0662", "98.6\xc2\xa0"})
        QTest::addRow("TH %s °F", f) << QStringList{"set", "-c", "1", "-F", "--th", f}
                                     << QString("--th must be a number of °F from -199 to 261 (a whole °C from -128 "
                                                "to 127 once converted), not '%1'")
                                            .arg(f);
    // mqtt-forget.
    QTest::newRow("forget without a broker")
        << QStringList{"mqtt-forget", "--mqtt-node", "old"} << "mqtt-forget needs --mqtt, the broker";
    QTest::newRow("forget board 127") << QStringList{"mqtt-forget", "--mqtt", "mqtt://b", "--board", "127"}
                                      << "--board: '127' is no address 128..255 or range LOW-HIGH of them, or p2p";
    QTest::newRow("forget a board by its name")
        << QStringList{"mqtt-forget", "--mqtt", "mqtt://b", "--board", "board130"}
        << "--board: 'board130' is no address 128..255 or range LOW-HIGH of them, or p2p";
    QTest::newRow("forget takes no link")
        << QStringList{"mqtt-forget", "--mqtt", "mqtt://b", "--device", "/dev/ttyS0"} << "Unknown option 'device'.";
    // The first fault is told, the link's before the output's before the exporters'.
    QTest::newRow("two faults") << QStringList{"watch", "--baud", "5", "--format", "xml", "--mqtt-allow-set"}
                                << "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '5'";
}

// A bad command line ends the program with exit code 2 before anything is opened.
void TestCliCommandLine::refused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const CliCommandLine::Result r = parse(arguments);
    QCOMPARE(r.action, CliCommandLine::Action::Error);
    QCOMPARE(r.text, said);
    QCOMPARE(r.exitCode(), 2);
}

void TestCliCommandLine::endsBeforeRunning_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("start"); // of what the program writes: the help or version on stdout, else stderr
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: es1wr-cli COMMAND [options]\n";
    QTest::newRow("help, short, before a command")
        << QStringList{"-h", "read"} << 0 << "Usage: es1wr-cli COMMAND [options]\n";
    QTest::newRow("a command's help") << QStringList{"set", "--help"} << 0 << "Usage: es1wr-cli set [options]\n";
    QTest::newRow("help wins over a bad value")
        << QStringList{"read", "--port", "9", "-h"} << 0 << "Usage: es1wr-cli read [options]\n";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "es1wr-cli " ES1WR_VERSION "\n";
    QTest::newRow("version, short") << QStringList{"-V"} << 0 << "es1wr-cli " ES1WR_VERSION "\n";
    QTest::newRow("refused, the command's help told")
        << QStringList{"scan", "-m", "ms1", "--format", "xml"} << 2
        << "--format must be text, json or csv, not 'xml'\nTry 'es1wr-cli scan --help'.";
    QTest::newRow("refused, the general help told")
        << QStringList{"reed"} << 2
        << "unknown command 'reed': read, watch, scan, set, history or mqtt-forget\nTry 'es1wr-cli --help'.";
}

void TestCliCommandLine::endsBeforeRunning() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, start);
    const CliCommandLine::Result r = parse(arguments);
    QVERIFY(r.action != CliCommandLine::Action::Run);
    QCOMPARE(r.exitCode(), exitCode);
    const QString written = r.action == CliCommandLine::Action::Error ? r.refusal() : r.text;
    QVERIFY2(written.startsWith(start), qPrintable(written));
}

void TestCliCommandLine::eachCommandsOptions_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options"); // as its help lists them
    const QStringList link{"--help", "--device", "--port", "--baud", "--mode", "--address", "--verbose"};
    QTest::newRow("read") << "read" << link + QStringList{"--format", "--fahrenheit", "--names"};
    QTest::newRow("watch") << "watch"
                           << link + QStringList{"--format",
                                                 "--fahrenheit",
                                                 "--interval",
                                                 "--count",
                                                 "--interleave",
                                                 "--output",
                                                 "--config",
                                                 "--mqtt",
                                                 "--mqtt-cafile",
                                                 "--mqtt-node",
                                                 "--mqtt-prefix",
                                                 "--mqtt-discovery-prefix",
                                                 "--mqtt-credentials",
                                                 "--mqtt-allow-set",
                                                 "--allow-attached-set",
                                                 "--metrics",
                                                 "--web",
                                                 "--history",
                                                 "--keep-days",
                                                 "--on-event",
                                                 "--on-event-timeout",
                                                 "--names"};
    QTest::newRow("scan") << "scan" << link + QStringList{"--format", "--names"};
    QTest::newRow("set") << "set" << link + QStringList{"--channel", "--th", "--tl", "--fahrenheit"};
    QTest::newRow("history") << "history" << QStringList{"--help",   "--verbose", "--history",    "--since", "--until",
                                                         "--events", "--format",  "--fahrenheit", "--names"};
    QTest::newRow("mqtt-forget") << "mqtt-forget"
                                 << QStringList{"--help",
                                                "--verbose",
                                                "--config",
                                                "--mqtt",
                                                "--mqtt-cafile",
                                                "--mqtt-node",
                                                "--mqtt-prefix",
                                                "--mqtt-discovery-prefix",
                                                "--mqtt-credentials",
                                                "--board",
                                                "--dry-run"};
}

// Each command takes its own options and refuses the others'; the bash completion offers the same.
void TestCliCommandLine::eachCommandsOptions() {
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    const QString help = parse({command, "--help"}).text;
    static const QRegularExpression kListed(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"),
                                            QRegularExpression::MultilineOption);
    QStringList listed;
    for (const QRegularExpressionMatch& m : kListed.globalMatch(help))
        listed << m.captured(1);
    QCOMPARE(listed, options);
    QStringList offered = completion().value(command);
    offered.sort();
    listed.sort();
    QCOMPARE(offered, listed);
    const QStringList everyOption{"--device", "--port",       "--baud",     "--mode",     "--address",
                                  "--format", "--fahrenheit", "--interval", "--count",    "--output",
                                  "--config", "--mqtt",       "--metrics",  "--history",  "--keep-days",
                                  "--since",  "--until",      "--events",   "--channel",  "--th",
                                  "--tl",     "--board",      "--dry-run",  "--on-event", "--interleave"};
    for (const QString& option : everyOption)
        if (!options.contains(option))
            QCOMPARE(parse({command, option + "=1"}).text, QString("Unknown option '%1'.").arg(option.mid(2)));
}

// "now" and a time ago count from the moment the command line is read.
void TestCliCommandLine::timesCountFromNow() {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const CliCommandLine::Result r = parse({"history", "--since", "2h", "--until", "now"});
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(r.action == CliCommandLine::Action::Run, qPrintable(r.text));
    QVERIFY(r.options.since && r.options.until);
    QVERIFY(*r.options.since >= before - 7'200'000 && *r.options.since <= after - 7'200'000);
    QVERIFY(*r.options.until >= before && *r.options.until <= after);
}

QTEST_GUILESS_MAIN(TestCliCommandLine)
#include "test_clicommandline.moc"
