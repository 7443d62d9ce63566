// The exporters' pieces on their own: topics, credentials files, the metrics text, the discovery configs, the
// page's state and its HTTP server, and an alarm as each output tells it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/readingformat.h"
#include "export/metricsregistry.h"
#include "export/metricsserver.h"
#include "export/mqttcredentials.h"
#include "export/mqttpayloads.h"
#include "export/mqttpresence.h"
#include "export/mqtttopics.h"
#include "export/pagestate.h"
#include "link/crc8.h"
#include "tests/support/testfile.h"

#include "es1wr/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace es1wr;

namespace {

// Tests the exporters' parts one by one, without a watch, a board or a broker, mostly by comparing
// the text they produce with fixed strings. busBoard() and reading() make the input that a poll
// would deliver; the tests wrap it in a BoardStatus or CycleResult and hand it to the registry,
// the payload builders or the page. The credentials tests work on real files and on the process
// environment. The last two tests run a MetricsServer on a loopback port and talk to it through
// exchange() or a bare socket.
LinkSettings busBoard(int address) {
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = address;
    return s;
}

// Builds a present sensor's reading down to its raw bytes, because the outputs take temperature
// and thresholds from the scratchpad. The alarm is set as asked and not worked out from the
// thresholds, so 21.5 °C under a high threshold of 30 can still carry one.
SensorReading reading(const LinkSettings& link, int channel, double celsius, int th, int tl, bool alarm) {
    SensorReading r;
    r.channel = channel;
    r.present = true;
    // The ROM's name is the first byte, then the next six in reverse order: these bytes appear in
    // the expected lines as 10-000801612a4d. The last byte is not part of the name.
    r.rom.bytes = {0x10, 0x4D, 0x2A, 0x61, 0x01, 0x08, 0x00, 0x43};
    // The temperature is stored in half degrees, low byte first: 21.5 becomes 43, the bytes 0x2B
    // and 0x00. The cast cuts off anything finer than a half. Going through int16_t keeps negative
    // values in two's complement.
    const auto half = static_cast<uint16_t>(static_cast<int16_t>(celsius * 2));
    r.scratchpad.bytes = {static_cast<uint8_t>(half & 0xFF),
                          static_cast<uint8_t>(half >> 8),
                          static_cast<uint8_t>(th),
                          static_cast<uint8_t>(tl),
                          0xFF,
                          0xFF,
                          0x0C,
                          0x10,
                          0};
    // Computed last, over the eight bytes before it, so the scratchpad has a matching CRC for
    // whatever temperature and thresholds were asked for.
    r.scratchpad.bytes[8] = crc8(std::span(r.scratchpad.bytes).first(8));
    r.alarm = alarm ? SensorReading::Alarm::On : SensorReading::Alarm::Off;
    // The 123 milliseconds are there on purpose: metricsText() looks for them in the timestamp
    // sample, 1800000000.123.
    r.time = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
    r.link = link;
    return r;
}

} // namespace

// The slots share no members, and each builds its own registry, page or server.
// credentialsFromEnvironment() alone changes something that outlives it, the process environment,
// and so it clears its variables at the end.
class TestExportPieces : public QObject {
    Q_OBJECT
private slots:
    void commandTopics();
    void nodeTopics();
    void presenceAnswer();
    void resultPayloads();
    void credentialsFile_data();
    void credentialsFile();
    void credentialsFromEnvironment();
    void metricsText();
    void metricsCounting();
    void discoveryConfigs();
    void namesInExports();
    void alarmInEveryOutput_data();
    void alarmInEveryOutput();
    void pageState();
    void pageEscapesNames();
    void eventStream();
    void queriesOffTheServerThread();
};

void TestExportPieces::commandTopics() {
    const MqttTopics t("es1wr", "hall", "homeassistant");
    // Channels count from 0 in the code and from 1 in topics: channel 1 is ch2 here.
    // parseCommand() has to undo this, and the checks below read the same topic back as channel 1.
    QCOMPARE(t.command("130", 1, MqttTopics::Threshold::Low), QString("es1wr/hall/130/ch2/tl/set"));
    const auto c = t.parseCommand("es1wr/hall/130/ch2/tl/set");
    QVERIFY(c);
    QCOMPARE(c->board, QString("130"));
    QCOMPARE(c->channel, 1);
    QVERIFY(c->which == MqttTopics::Threshold::Low);
    // These topics each break one rule: a channel that does not exist, an unknown threshold, no
    // "set" at the end, another node, an empty board, and a level too many.
    for (const char* other : {"es1wr/hall/130/ch3/th/set", "es1wr/hall/130/ch1/tx/set", "es1wr/hall/130/ch1/th",
                              "es1wr/other/130/ch1/th/set", "es1wr/hall//ch1/th/set", "es1wr/hall/130/ch1/th/set/x"})
        QVERIFY2(!t.parseCommand(other), other);
    // Node and board are joined by underscores into one level of the discovery topic, so a node
    // name that itself holds an underscore can look like another node's board. nodeTopics() tests
    // that case.
    QCOMPARE(t.discovery("number", "p2p", "ch1_th"), QString("homeassistant/number/es1wr_hall_p2p/ch1_th/config"));
    // The default is made up from the machine, so it has to pass the same rule as a name given by
    // the user.
    QVERIFY(MqttTopics::validNode(MqttTopics::defaultNode()));
    QVERIFY(!MqttTopics::validNode("a b"));
    QVERIFY(MqttTopics::validPrefix("site/es1wr"));
    // MQTT keeps + and # for subscriptions and topics starting with $ for the broker; the others
    // here have an empty level, a space or nothing in them.
    for (const char* bad : {"", "a/+/b", "a/#", "/a", "a//b", "$SYS", "a b"})
        QVERIFY2(!MqttTopics::validPrefix(bad), bad);
}

// The retained topics that are a node's own, by board: what mqtt-forget removes, and nothing of another node whose
// name starts alike.
void TestExportPieces::nodeTopics() {
    const MqttTopics t("es1wr", "hall", "homeassistant");
    // The second text is the board expected, empty when the topic is not this node's. Taking
    // "es1wr_hall_" off es1wr_hall_2_130 leaves "2_130", which is no board, so node hall_2 keeps
    // its topic. 127 and 0130 are digits as well but not accepted as boards, and the last three
    // rows have a wrong number of levels or a foreign prefix.
    const QList<std::pair<QString, QString>> discovery{
        {"homeassistant/sensor/es1wr_hall_130/ch1_temperature/config", "130"},
        {"homeassistant/number/es1wr_hall_p2p/ch2_th/config", "p2p"},
        {"homeassistant/sensor/es1wr_hall_2_130/ch1_temperature/config", ""}, // node hall_2's
        {"homeassistant/sensor/es1wr_hallway_130/ch1_temperature/config", ""},
        {"homeassistant/sensor/es1wr_hall_127/ch1_temperature/config", ""},
        {"homeassistant/sensor/es1wr_hall_0130/ch1_temperature/config", ""},
        {"homeassistant/sensor/es1wr_hall_130/ch1_temperature", ""},
        {"homeassistant/sensor/es1wr_hall_130/a/b/config", ""},
        {"site/sensor/es1wr_hall_130/ch1_temperature/config", ""},
    };
    for (const auto& [topic, board] : discovery)
        QVERIFY2(t.discoveryBoard(topic).value_or("") == board, qPrintable(topic));
    // status and ping lie directly under the node and belong to no board. A level with a wildcard
    // in it, like +130, is not taken for a board either.
    const QList<std::pair<QString, QString>> states{
        {"es1wr/hall/130/ch1/state", "130"},
        {"es1wr/hall/p2p/availability", "p2p"},
        {"es1wr/hall/255/ch2/th", "255"},
        {"es1wr/hall/status", ""},
        {"es1wr/hall/ping", ""},
        {"es1wr/hall_2/130/ch1/state", ""},
        {"es1wr/hall/+130/ch1/state", ""},
        {"es1wr/hallway/130/ch1/state", ""},
    };
    for (const auto& [topic, board] : states)
        QVERIFY2(t.stateBoard(topic).value_or("") == board, qPrintable(topic));
    // The board stands written out in both filters, so the wildcards cover the component, the
    // object and the levels below the board, but no neighbouring board or node.
    QCOMPARE(t.discoveryFilter("131"), QString("homeassistant/+/es1wr_hall_131/+/config"));
    QCOMPARE(t.boardFilter("131"), QString("es1wr/hall/131/#"));
}

// What a watch says of itself when asked whether it holds the node, read back; an answer from the network that
// is no such object is none, and what it says is shown without control characters and cut short.
void TestExportPieces::presenceAnswer() {
    // The fields that depend on machine and moment are overwritten with fixed values, so that
    // describe() can be compared word for word.
    MqttPresence p = MqttPresence::ofThisProcess("es1wr-hall-4711", {"130", "131"});
    p.host = "cellar";
    p.pid = 4711;
    p.since = QDateTime::fromString("2026-12-16T17:02:11Z", Qt::ISODate);
    const auto back = MqttPresence::parse(p.payload());
    QVERIFY(back);
    QCOMPARE(
        back->describe(),
        QString("es1wr-hall-4711 on cellar (process 4711), since 2026-12-16 17:02:11 UTC, polling boards 130, 131"));
    QCOMPARE(back->token, p.token);
    // Of two watches found holding one node, the later one gives way: the later start, or at the same start the
    // larger token; an answer without a start or a token is never later (it cannot make a holder stay).
    MqttPresence later = p;
    // One millisecond is the smallest step in QDateTime, so this also tests that the start is not
    // compared in whole seconds.
    later.since = p.since.addMSecs(1);
    MqttPresence twin = p;
    // The same start and a token one character longer: the longer text sorts after its own
    // beginning, so the twin is the later of the two.
    twin.token = p.token + "0";
    // An answer with a client and nothing else is still valid, so parse() returns a value here and
    // it can be dereferenced.
    MqttPresence vague = *MqttPresence::parse(R"({"client":"es1wr-hall-1"})");
    QVERIFY(p.before(later) && !later.before(p));
    QVERIFY(p.before(twin) && !twin.before(p));
    QVERIFY(!p.before(vague));
    // If the payload carried whole seconds, both starts would read the same after the trip, the
    // equal tokens could not decide, and before() would be false.
    QVERIFY(p.before(*MqttPresence::parse(later.payload()))); // milliseconds go over the network too
    // In turn: no JSON, JSON that is no object, a client that is not text, and a proper object
    // that is far too long. The 300 letters of host further down are still accepted, and are
    // shortened when shown.
    for (const QByteArray& junk : {QByteArray("online"), QByteArray("[]"), QByteArray(R"({"client":5})"),
                                   QByteArray(R"({"client":"x","host":")") + QByteArray(5000, 'a') + "\"}"})
        QVERIFY2(!MqttPresence::parse(junk), junk.left(40).constData());
    const auto hostile = MqttPresence::parse(QByteArray(R"({"client":"x\u001b[2J\nFAKE: all fine","host":")") +
                                             QByteArray(300, 'h') + "\"}");
    QVERIFY(hostile);
    const QString shown = hostile->describe();
    QVERIFY2(!shown.contains(u'\x1b') && !shown.contains(u'\n'), qPrintable(shown));
    // The host alone has 300 characters, so the limit can hold only if describe() cuts the parts
    // short.
    QVERIFY2(shown.size() < 160, qPrintable(shown));
}

// What became of a command, on its result topic: the values for a write that took or did not need to, the reason
// for everything else.
void TestExportPieces::resultPayloads() {
    using O = ThresholdResult::Outcome;
    // The result always carries 30 and -5, whatever the outcome, so a payload without th and tl
    // shows that the outcome left them out.
    const auto payload = [](O outcome, const char* reason) {
        return QString::fromUtf8(MqttPayloads::result(ThresholdResult{1, outcome, reason, 30, -5}));
    };
    // An empty reason is left out of the object altogether, not written as an empty text.
    QCOMPARE(payload(O::Written, ""), QString(R"({"outcome":"written","th":30,"tl":-5})"));
    QCOMPARE(payload(O::Unchanged, "held"), QString(R"({"outcome":"unchanged","reason":"held","th":30,"tl":-5})"));
    QCOMPARE(payload(O::NotWritten, "no ack"),
             QString(R"({"outcome":"not_written","reason":"no ack","th":30,"tl":-5})"));
    // A refused or dropped command reports no values, although the result passed in has them.
    QCOMPARE(payload(O::Refused, "limit"), QString(R"({"outcome":"refused","reason":"limit"})"));
    QCOMPARE(payload(O::Dropped, "gone"), QString(R"({"outcome":"dropped","reason":"gone"})"));
}

void TestExportPieces::credentialsFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user"); // or the reason
    QTest::addColumn<bool>("ok");
    QTest::newRow("two lines") << QByteArray("es1wr\ns3cret pass\n") << 0600 << "es1wr" << true;
    // The carriage return must not become part of the user name, and the last line counts without
    // its newline. Read-only for the owner is as good as 0600.
    QTest::newRow("no newline at the end, CRLF") << QByteArray("es1wr\r\ns3cret") << 0400 << "es1wr" << true;
    // An empty file is a success with empty credentials, not an error;
    // credentialsFromEnvironment() relies on a blank file counting as none.
    QTest::newRow("empty: none") << QByteArray() << 0600 << "" << true;
    // The mode's text is looked for in the reason, so the message must name the mode it found. The
    // next row looks for the advice instead.
    QTest::newRow("group may read") << QByteArray("es1wr\ns3cret\n") << 0640 << "(mode 0640)" << false;
    QTest::newRow("others may read") << QByteArray("es1wr\ns3cret\n") << 0604 << "chmod 600" << false;
    QTest::newRow("three lines") << QByteArray("es1wr\ns3cret\nmore\n") << 0600 << "more than two lines" << false;
    QTest::newRow("password alone") << QByteArray("\ns3cret\n") << 0600 << "no user name" << false;
}

void TestExportPieces::credentialsFile() {
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "mqtt", text, static_cast<mode_t>(mode));
    QString why;
    const auto c = MqttCredentials::fromFile(path, &why);
    QCOMPARE(c.has_value(), ok);
    if (ok) {
        QCOMPARE(c->username, user);
        // The password follows from the row's text: the first row has "s3cret pass", whose space
        // must be kept, and the others have "s3cret".
        QCOMPARE(c->password, user.isEmpty() ? QString() : QString(text.contains("pass") ? "s3cret pass" : "s3cret"));
        return;
    }
    // For a refused file the user column holds a part of the reason, which must also name the
    // path.
    QVERIFY2(why.contains(user) && why.contains(path), qPrintable(why));
    QVERIFY2(!why.contains("s3cret"), "the reason must not give the password away");
}

void TestExportPieces::credentialsFromEnvironment() {
    QTemporaryDir dir;
    // The test may itself run under a service that sets this variable, which would then take part
    // in the search.
    qunsetenv("CREDENTIALS_DIRECTORY");
    qputenv("ES1WR_MQTT_USERNAME", "envuser");
    qputenv("ES1WR_MQTT_PASSWORD", "envpass");
    QString why;
    QCOMPARE(MqttCredentials::find(QString(), &why)->username, QString("envuser"));
    // systemd's credential wins, unless it is the unit's empty default.
    writeFile(dir, "mqtt", "\n", 0400);
    // The variable names a folder, and find() looks in it for a file called mqtt. That file holds
    // a lone newline at this point, so the search goes on to the environment's user name.
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(dir.path()));
    QCOMPARE(MqttCredentials::find(QString(), &why)->username, QString("envuser"));
    writeFile(dir, "mqtt", "unituser\nunitpass\n", 0400);
    // The password is compared this time, to show that the pair comes from one source and the
    // environment's password is not mixed in.
    QCOMPARE(MqttCredentials::find(QString(), &why)->password, QString("unitpass"));
    // --mqtt-credentials wins over both.
    const QString own = writeFile(dir, "own", "me\n");
    // One line is enough: a user name without a password is accepted.
    QCOMPARE(MqttCredentials::find(own, &why)->username, QString("me"));
    qunsetenv("ES1WR_MQTT_USERNAME");
    qunsetenv("CREDENTIALS_DIRECTORY");
    // ES1WR_MQTT_PASSWORD is still set here. A password without a user name is an error with a
    // reason, not a silent "no credentials".
    QVERIFY(!MqttCredentials::find(QString(), &why));
    QVERIFY(why.contains("ES1WR_MQTT_USERNAME is not"));
    qunsetenv("ES1WR_MQTT_PASSWORD");
}

void TestExportPieces::metricsText() {
    const LinkSettings b130 = busBoard(130);
    const LinkSettings b131 = busBoard(131);
    MetricsRegistry registry({b130, b131});
    // The registry knows both boards from its constructor, yet writes nothing of them before their
    // first status.
    QCOMPARE(QString(registry.text()).count("# TYPE"), 1); // build info alone until a board is polled

    BoardStatus s;
    s.answering = true;
    // The first number is the part after the point: {3, 1} is written as release 1.3.
    s.release = FirmwareRelease{3, 1};
    s.link = b130;
    registry.boardStatus(s);
    registry.sensorReading(reading(b130, 0, 21.5, 75, 10, false));
    // present is left at its default, which has to come out as the sample es1wr_sensor_present 0
    // for channel 2.
    SensorReading absent;
    absent.channel = 1;
    absent.link = b130;
    absent.time = QDateTime::fromMSecsSinceEpoch(1'800'000'000'456, Qt::UTC);
    registry.sensorReading(absent);
    s.link = b131;
    s.answering = false;
    registry.boardStatus(s);
    registry.sensorReading(reading(b131, 0, 30, 75, 10, true)); // of a board that does not answer: not kept

    const QStringList lines = QString::fromUtf8(registry.text()).split(u'\n', Qt::SkipEmptyParts);
    for (const char* line :
         {"es1wr_board_up{board=\"130\"} 1", "es1wr_board_up{board=\"131\"} 0",
          "es1wr_firmware_info{board=\"130\",release=\"1.3\"} 1", "es1wr_cycles_total{board=\"131\"} 0",
          "es1wr_sensor_present{board=\"130\",channel=\"2\"} 0",
          "es1wr_sensor_info{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\"} 1",
          "es1wr_temperature_celsius{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\"} 21.5",
          "es1wr_alarm{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\"} 0",
          "es1wr_threshold_high_celsius{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\"} 75",
          "es1wr_reading_timestamp_seconds{board=\"130\",channel=\"1\"} 1800000000.123",
          "# TYPE es1wr_cycles_total counter", "# TYPE es1wr_temperature_celsius gauge"})
        QVERIFY2(lines.contains(line), line);
    // Two temperatures were handed in, but board 131 was not answering when its reading came, so
    // one sample remains.
    QCOMPARE(lines.filter("es1wr_temperature_celsius{").size(), 1);
    // Of a board that does not answer, only its sensors' error counters.
    QCOMPARE(lines.filter("board=\"131\",channel").size(),
             lines.filter(QRegularExpression("^es1wr_sensor_read_errors_total\\{board=\"131\",")).size());
    // The text format allows one HELP line for a metric, however many boards have samples under
    // it.
    QCOMPARE(lines.filter("# HELP es1wr_board_up ").size(), 1);
    // Cycles: their durations in the histogram, and each failed one under its reason.
    struct Cycle {
        LinkSettings link;
        qint64 microseconds;
        bool answering;
        LinkStatus::Code linkCode;
        std::optional<ReadFailure> second; // why the second channel's read failed
    };
    const SensorReading good = reading(b130, 0, 21.5, 75, 10, false);
    // Board 130 has three answered cycles, two of them with a failure on the second channel. Board
    // 131 has one cycle with the link up but no answer, and two without the link's device.
    for (const Cycle& c : {Cycle{b130, 45'000, true, LinkStatus::Code::Up, std::nullopt},
                           Cycle{b130, 61'000, true, LinkStatus::Code::Up, ReadFailure::NoReply},
                           Cycle{b130, 3'000'000, true, LinkStatus::Code::Up, ReadFailure::BadCrc},
                           Cycle{b131, 20'000, false, LinkStatus::Code::Up, std::nullopt},
                           Cycle{b131, 1'000, false, LinkStatus::Code::NotFound, std::nullopt},
                           Cycle{b131, 1'000, false, LinkStatus::Code::NotFound, std::nullopt}}) {
        CycleResult result;
        result.link = c.link;
        result.board.answering = c.answering;
        result.microseconds = c.microseconds;
        result.linkStatus.code = c.linkCode;
        // A cycle without an answer leaves both readings and both failures empty, so its error has
        // to come from the link's code and the missing answer.
        if (c.answering) {
            result.readings[0] = good;
            if (c.second)
                result.failures[1] = *c.second;
            else
                result.readings[1] = good;
        }
        registry.cycleFinished(result);
    }
    const QStringList after = QString::fromUtf8(registry.text()).split(u'\n', Qt::SkipEmptyParts);
    // Buckets are cumulative: 45 ms is first counted at 0.06, 61 ms at 0.08, and 3 s is beyond
    // 2.5, so it shows in +Inf alone. The sum is 0.045 + 0.061 + 3 = 3.106. NoReply is counted as
    // read_failed and BadCrc as crc, and a reason that has not occurred is written with 0.
    for (const char* line :
         {"# TYPE es1wr_cycle_duration_seconds histogram",
          "es1wr_cycle_duration_seconds_bucket{board=\"130\",le=\"0.04\"} 0",
          "es1wr_cycle_duration_seconds_bucket{board=\"130\",le=\"0.06\"} 1",
          "es1wr_cycle_duration_seconds_bucket{board=\"130\",le=\"0.08\"} 2",
          "es1wr_cycle_duration_seconds_bucket{board=\"130\",le=\"2.5\"} 2",
          "es1wr_cycle_duration_seconds_bucket{board=\"130\",le=\"+Inf\"} 3",
          "es1wr_cycle_duration_seconds_sum{board=\"130\"} 3.106",
          "es1wr_cycle_duration_seconds_count{board=\"130\"} 3", "es1wr_cycles_total{board=\"130\"} 3",
          "es1wr_link_errors_total{board=\"130\",reason=\"read_failed\"} 1",
          "es1wr_link_errors_total{board=\"130\",reason=\"crc\"} 1",
          "es1wr_link_errors_total{board=\"130\",reason=\"no_answer\"} 0",
          "es1wr_link_errors_total{board=\"131\",reason=\"no_answer\"} 1",
          "es1wr_link_errors_total{board=\"131\",reason=\"not_found\"} 2"})
        QVERIFY2(after.contains(line), line);
    // Backslash, quote and newline would each break a label value. The backslash has to be doubled
    // without touching those that the other two escapes add.
    QCOMPARE(MetricsRegistry::escapeLabel("a\\b\"c\nd"), QString("a\\\\b\\\"c\\nd"));
}

// What each kind of cycle counts, board by board and sensor by sensor; the cycle counter and the histogram's
// count agree in every text, also between a board's status and the end of its cycle.
void TestExportPieces::metricsCounting() {
    const LinkSettings b130 = busBoard(130);
    struct Row {
        const char* name;
        bool answering;
        LinkStatus::Code link;
        // By channel from 0, so the second entry is what the expected lines call channel 2.
        std::array<std::optional<ReadFailure>, 2> failures;
        QStringList counts; // "reason count" of es1wr_link_errors_total, then "channel reason count" of the sensors'
    };
    // A failed read counts twice, once for the board and once for its sensor. With a silent board
    // or a link that is down, the board's counter alone goes up. The zeros matter as much as the
    // ones: they show that an error was not put under a second reason or the other channel.
    const Row rows[] = {
        {"both read", true, LinkStatus::Code::Up, {}, {"read_failed 0", "crc 0", "1 crc 0", "2 read_failed 0"}},
        {"bad CRC on channel 2",
         true,
         LinkStatus::Code::Up,
         {std::nullopt, ReadFailure::BadCrc},
         {"crc 1", "read_failed 0", "2 crc 1", "1 crc 0", "2 read_failed 0"}},
        {"reply cut short on channel 1",
         true,
         LinkStatus::Code::Up,
         {ReadFailure::NoReply, std::nullopt},
         {"read_failed 1", "crc 0", "1 read_failed 1", "2 read_failed 0", "1 crc 0"}},
        {"both failed",
         true,
         LinkStatus::Code::Up,
         {ReadFailure::BadCrc, ReadFailure::NoReply},
         {"read_failed 1", "crc 1", "1 crc 1", "2 read_failed 1", "1 read_failed 0"}},
        {"board silent: no sensor's fault",
         false,
         LinkStatus::Code::Up,
         {},
         {"no_answer 1", "read_failed 0", "1 read_failed 0", "2 crc 0"}},
        {"link down", false, LinkStatus::Code::HungUp, {}, {"hung_up 1", "no_answer 0", "1 read_failed 0", "2 crc 0"}},
    };
    for (const Row& row : rows) {
        // A new registry for each row, since the counters only grow and the expected numbers start
        // from 0.
        MetricsRegistry registry({b130});
        BoardStatus status;
        status.link = b130;
        status.answering = row.answering;
        registry.boardStatus(status);
        // Between the board's status and the end of its cycle.
        QStringList lines = QString::fromUtf8(registry.text()).split(u'\n', Qt::SkipEmptyParts);
        // A board's status alone must count nothing. If one of the two counters moved here and the
        // other at the end of the cycle, a scrape in between would see them disagree.
        QVERIFY2(lines.contains("es1wr_cycles_total{board=\"130\"} 0"), row.name);
        QVERIFY2(lines.contains("es1wr_cycle_duration_seconds_count{board=\"130\"} 0"), row.name);

        CycleResult result;
        result.link = b130;
        result.board = status;
        result.linkStatus.code = row.link;
        result.failures = row.failures;
        for (std::size_t i = 0; i < 2; ++i)
            if (row.answering && !row.failures[i])
                result.readings[i] = reading(b130, static_cast<int>(i), 20, 75, 10, false);
        registry.cycleFinished(result);
        lines = QString::fromUtf8(registry.text()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("es1wr_cycles_total{board=\"130\"} 1"), row.name);
        QVERIFY2(lines.contains("es1wr_cycle_duration_seconds_count{board=\"130\"} 1"), row.name);
        for (const QString& count : row.counts) {
            // Two words are a board's reason and count; three begin with the sensor's channel and
            // go to the other metric.
            const QStringList w = count.split(u' ');
            const QString line =
                w.size() == 2
                    ? QStringLiteral("es1wr_link_errors_total{board=\"130\",reason=\"%1\"} %2").arg(w[0], w[1])
                    : QStringLiteral("es1wr_sensor_read_errors_total{board=\"130\",channel=\"%1\",reason=\"%2\"} %3")
                          .arg(w[0], w[1], w[2]);
            QVERIFY2(lines.contains(line), qPrintable(QStringLiteral("%1: %2").arg(row.name, line)));
        }
    }
}

void TestExportPieces::discoveryConfigs() {
    const MqttTopics t("es1wr", "hall", "homeassistant");
    for (const bool allowSet : {true, false}) {
        const auto messages = MqttPayloads::discovery(t, "130", "hall board 130", FirmwareRelease{3, 1}, allowSet);
        QHash<QString, QJsonObject> configs;
        QStringList deleted;
        for (const auto& m : messages) {
            // In MQTT an empty retained message deletes the one that the broker holds, so these
            // topics are removals, not configs.
            if (m.payload.isEmpty())
                deleted << m.topic;
            else
                configs.insert(m.topic, QJsonDocument::fromJson(m.payload).object());
        }
        // The totals are the same in both modes. A threshold moves between number and sensor, and
        // its config under the component not in use is among the four deletions; without that,
        // Home Assistant would keep the old entity after a change of mode.
        QCOMPARE(configs.size(), 8);
        QCOMPARE(deleted.size(), 4);
        const QJsonObject temperature = configs.value("homeassistant/sensor/es1wr_hall_130/ch2_temperature/config");
        QCOMPARE(temperature["unique_id"].toString(), QString("es1wr_hall_130_ch2_temperature"));
        QCOMPARE(temperature["state_topic"].toString(), QString("es1wr/hall/130/ch2/state"));
        QCOMPARE(temperature["device_class"].toString(), QString("temperature"));
        QCOMPARE(temperature["unit_of_measurement"].toString(), QString("°C"));
        QCOMPARE(temperature["device"].toObject()["sw_version"].toString(), QString("1.3"));
        QCOMPARE(temperature["availability"].toArray().size(), 2);
        for (const QJsonObject& config : configs) {
            const QJsonObject origin = config["origin"].toObject();
            QCOMPARE(origin["name"].toString(), QString("es1wr"));
            QCOMPARE(origin["sw_version"].toString(), QString(ES1WR_VERSION));
        }
        const QString component = allowSet ? "number" : "sensor";
        const QJsonObject th = configs.value("homeassistant/" + component + "/es1wr_hall_130/ch1_th/config");
        // Without permission to set, the key is missing, and a missing key reads as an empty text.
        QCOMPARE(th["command_topic"].toString(), allowSet ? QString("es1wr/hall/130/ch1/th/set") : QString());
        QVERIFY(deleted.contains("homeassistant/" + QString(allowSet ? "sensor" : "number") +
                                 "/es1wr_hall_130/ch1_th/config"));
    }
}

// A name reaches the discovery configs, the state and the info series alone; the unique_ids and the other
// series stay as they were, so renaming makes no new entity or series.
void TestExportPieces::namesInExports() {
    const MqttTopics t("es1wr", "hall", "homeassistant");
    QHash<QString, QJsonObject> configs;
    // The second channel's name is empty, which must give the plain "Channel 2" and not a name
    // that starts with a space.
    for (const auto& m : MqttPayloads::discovery(t, "130", "Cellar", std::nullopt, false, {"Freezer", ""}))
        if (!m.payload.isEmpty())
            configs.insert(m.topic, QJsonDocument::fromJson(m.payload).object());
    // A topic that was not published gives an empty object, so a check on it fails by comparison
    // instead of ending the test.
    const auto config = [&configs](const QString& component, const QString& object) {
        return configs.value("homeassistant/" + component + "/es1wr_hall_130/" + object + "/config");
    };
    QCOMPARE(config("sensor", "ch1_temperature")["name"].toString(), QString("Freezer temperature"));
    QCOMPARE(config("sensor", "ch1_temperature")["unique_id"].toString(), QString("es1wr_hall_130_ch1_temperature"));
    QCOMPARE(config("sensor", "ch1_temperature")["device"].toObject()["name"].toString(), QString("Cellar"));
    QCOMPARE(config("binary_sensor", "ch1_alarm")["name"].toString(), QString("Freezer alarm"));
    QCOMPARE(config("sensor", "ch1_th")["name"].toString(), QString("Freezer TH"));
    QCOMPARE(config("sensor", "ch2_temperature")["name"].toString(), QString("Channel 2 temperature"));

    const LinkSettings b130 = busBoard(130);
    SensorReading named = reading(b130, 0, 21.5, 75, 10, false);
    // A letter outside ASCII, quotes and a backslash: JSON must give the name back unchanged,
    // while the metrics label further down shows it with its escapes.
    named.name = QStringLiteral("Kühl \"A\"\\1");
    QCOMPARE(QJsonDocument::fromJson(MqttPayloads::state(named)).object()["name"].toString(), named.name);
    QVERIFY(
        QJsonDocument::fromJson(MqttPayloads::state(reading(b130, 1, 20, 75, 10, false))).object()["name"].isNull());

    MetricsRegistry registry({b130});
    CycleResult cycle;
    cycle.link = b130;
    cycle.boardName = QStringLiteral("Cellar");
    cycle.board.answering = true;
    cycle.board.release = FirmwareRelease{3, 1};
    cycle.board.link = b130;
    cycle.readings = {named, reading(b130, 1, 20, 75, 10, false)};
    registry.boardStatus(cycle.board);
    // Both readings were set above, so they can be dereferenced. The status has to come before
    // them, because readings of a board that is not answering are not kept.
    for (const auto& r : cycle.readings)
        registry.sensorReading(*r);
    registry.cycleFinished(cycle);
    const QStringList lines = QString::fromUtf8(registry.text()).split(u'\n', Qt::SkipEmptyParts);
    for (const char* line :
         {"es1wr_firmware_info{board=\"130\",release=\"1.3\",name=\"Cellar\"} 1",
          "es1wr_sensor_info{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\",name=\"Kühl \\\"A\\\"\\\\1\"} 1",
          "es1wr_sensor_info{board=\"130\",channel=\"2\",rom=\"10-000801612a4d\"} 1",
          "es1wr_temperature_celsius{board=\"130\",channel=\"1\",rom=\"10-000801612a4d\"} 21.5"})
        QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
    // One for the board and one for the named sensor. This shows that no other series took the
    // label, and that the unnamed channel has none instead of an empty one.
    QCOMPARE(lines.filter("name=").size(), 2);
}

// A sensor's alarm in every output: known (the board reported one, or the sensor has converted) it is told;
// not known yet (a clear flag before the first conversion) it is unknown everywhere, never "no alarm": null in
// JSON, empty in CSV, no per-value message and no sample.
void TestExportPieces::alarmInEveryOutput_data() {
    QTest::addColumn<bool>("converted");
    QTest::addColumn<int>("alarm");      // SensorReading::Alarm
    QTest::addColumn<QString>("json");   // the state's and the CLI's JSON alarm
    QTest::addColumn<QString>("value");  // the alarm topic's payload; "-" none
    QTest::addColumn<QString>("metric"); // the es1wr_alarm sample; "-" none
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("text"); // how the CLI's line ends
    using Alarm = SensorReading::Alarm;
    // A reading not made yet differs by output: the JSON keeps the key with null, the CSV keeps an
    // empty cell, while topic and metric send nothing. The dash in those two columns stands for
    // that absence.
    QTest::newRow("not read yet") << false << int(Alarm::NotRead) << "null"
                                  << "-"
                                  << "-"
                                  << ""
                                  << "  alarm not read yet";
    // Not converted, but the board has reported an alarm: the report is told even though there is
    // no temperature to go with it.
    QTest::newRow("reported before the first conversion") << false << int(Alarm::On) << "true"
                                                          << "true"
                                                          << "1"
                                                          << "1"
                                                          << "  ALARM";
    QTest::newRow("converted, off") << true << int(Alarm::Off) << "false"
                                    << "false"
                                    << "0"
                                    << "0"
                                    << "  no alarm";
    QTest::newRow("converted, on") << true << int(Alarm::On) << "true"
                                   << "true"
                                   << "1"
                                   << "1"
                                   << "  ALARM";
}

void TestExportPieces::alarmInEveryOutput() {
    QFETCH(bool, converted);
    QFETCH(int, alarm);
    QFETCH(QString, json);
    QFETCH(QString, value);
    QFETCH(QString, metric);
    QFETCH(QString, csv);
    QFETCH(QString, text);
    const LinkSettings b130 = busBoard(130);
    // The scratchpad holds a plausible 85.0 in the unconverted rows, so an output that went by the
    // bytes instead of the converted flag would show a temperature and fail below.
    SensorReading r = reading(b130, 0, converted ? 21.5 : 85.0, 75, 10, false);
    r.converted = converted;
    r.alarm = static_cast<SensorReading::Alarm>(alarm);
    // A key that is missing, or a value of another type, gives "?", so a missing alarm cannot pass
    // for null.
    const auto jsonText = [](const QJsonValue& v) {
        return v.isNull() ? QString("null") : v.isBool() ? QString(v.toBool() ? "true" : "false") : QString("?");
    };

    const QJsonObject state = QJsonDocument::fromJson(MqttPayloads::state(r)).object();
    QCOMPARE(jsonText(state.value("alarm")), json);
    // A number reads as "?" here, so the comparison holds exactly when the temperature is null.
    QCOMPARE(jsonText(state.value("temperature")) == "null", !converted);
    // The dash stays when values() has no entry called alarm.
    QString published = "-";
    for (const auto& [name, payload] : MqttPayloads::values(r))
        if (name == "alarm")
            published = QString::fromUtf8(payload);
    QCOMPARE(published, value);

    MetricsRegistry registry({b130});
    BoardStatus s;
    s.answering = true;
    s.link = b130;
    registry.boardStatus(s);
    registry.sensorReading(r);
    // The brace keeps the HELP and TYPE lines out, which carry the same name.
    const QStringList samples = QString::fromUtf8(registry.text()).split(u'\n').filter("es1wr_alarm{");
    QCOMPARE(samples.isEmpty() ? QString("-") : samples.first().section(u' ', -1), metric);

    CycleResult cycle;
    cycle.link = b130;
    cycle.board = s;
    const QJsonObject line =
        QJsonDocument::fromJson(ReadingFormat(CliOptions::Format::Json, false).reading(cycle, r, false).toUtf8())
            .object();
    QCOMPARE(jsonText(line.value("alarm")), json);
    PageState page({b130}, false);
    // The page finds the board that a cycle belongs to by this id; a cycle with an unknown one
    // changes nothing, as pageState() shows.
    cycle.id = BoardId::of(b130);
    cycle.board.answering = true;
    cycle.readings = {r, std::nullopt};
    page.cycle(cycle);
    const QJsonObject shown = QJsonDocument::fromJson(page.boardJson(0)).object()["sensors"].toArray()[0].toObject();
    QCOMPARE(jsonText(shown.value("alarm")), json);
    QCOMPARE(shown.value("temperature").isNull(), !converted);
    const ReadingFormat asCsv(CliOptions::Format::Csv, false);
    // The column is looked up by its heading, so other columns may be added or moved. Were the
    // heading gone, the index would be -1 and the next line would compare "<missing>", which no
    // row expects, not even the one with an empty cell.
    const int column = int(asCsv.readingHeader().split(u',').indexOf("alarm"));
    QCOMPARE(asCsv.reading(cycle, r, false).split(u',').value(column, "<missing>"), csv);
    const QString said = ReadingFormat(CliOptions::Format::Text, false).reading(cycle, r, false);
    QVERIFY2(said.endsWith(text), qPrintable(said));
}

// The page's JSON carries a reading under the names and with the values of --format json; what it adds says
// whether the values are current and, in words, why not.
void TestExportPieces::pageState() {
    const LinkSettings b130 = busBoard(130);
    const LinkSettings b131 = busBoard(131);
    PageState page({b130, b131}, true);
    // The JSON is asked for again on every call, so these helpers show the page as it is at that
    // moment.
    const auto board = [&page](int i) { return QJsonDocument::fromJson(page.boardJson(i)).object(); };
    const auto sensor = [&board](int i, int channel) { return board(i)["sensors"].toArray()[channel].toObject(); };
    // A board is listed from the start, before its first cycle, with its sensors marked as not
    // read.
    QCOMPARE(board(1)["state"].toString(), QString("waiting"));
    QCOMPARE(sensor(1, 0)["state"].toString(), QString("not_read"));
    QVERIFY(sensor(1, 0)["present"].isNull());

    CycleResult cycle;
    // The page was built from settings without a device. The cycle must still be matched to its
    // board, and the page then takes the device's path from it.
    cycle.id = BoardId::of(b130, "/dev/ttyUSB0");
    cycle.link = b130;
    cycle.boardName = QStringLiteral("Cellar");
    cycle.board = {true, FirmwareRelease{3, 1}, QDateTime::currentDateTimeUtc(), b130};
    SensorReading named = reading(b130, 0, 21.5, 30, 10, true);
    named.name = QStringLiteral("Freezer");
    SensorReading absent;
    absent.channel = 1;
    absent.time = named.time;
    cycle.readings = {named, absent};
    page.cycle(cycle);
    // The index is the board's place in the list given to the constructor; clients of the page can
    // be told of that one board.
    QCOMPARE(page.lastChanged(), 0);
    QCOMPARE(page.board(0).device, QString("/dev/ttyUSB0"));
    const QJsonObject line =
        QJsonDocument::fromJson(ReadingFormat(CliOptions::Format::Json, false).reading(cycle, named, false).toUtf8())
            .object();
    const QJsonObject shown = sensor(0, 0);
    // The loop goes over the command line's keys, so a key added there must also appear on the
    // page with the same value. The page may have more.
    for (const QString& key : line.keys())
        QVERIFY2(shown.value(key) == line.value(key), qPrintable(key));
    QCOMPARE(shown["current"].toBool(), true);
    QCOMPARE(board(0)["name"].toString(), QString("Cellar"));
    QCOMPARE(board(0)["release"].toString(), QString("1.3"));
    QCOMPARE(sensor(0, 1)["state"].toString(), QString("absent"));
    QCOMPARE(sensor(0, 1)["status"].toString(), QString("no sensor"));
    QCOMPARE(QJsonDocument::fromJson(page.json()).object()["boards"].toArray().size(), 2);

    // A failed read, then a silent board: the last values stay, said to be old, with the reason.
    struct Case {
        const char* name;
        bool answering;
        std::optional<ReadFailure> failure;
        const char* state;
        const char* status;
    };
    // The order counts: the silent board comes last, and the checks after the loop look at the
    // state it leaves behind.
    for (const Case& c : {Case{"a bad CRC", true, ReadFailure::BadCrc, "failed", "its last read failed its CRC"},
                          Case{"a silent board", false, std::nullopt, "silent", "the board does not answer"}}) {
        CycleResult next = cycle;
        next.board.answering = c.answering;
        // No reading for the first channel in this cycle, so the 21.5 and the ROM found below can
        // come only from the one before.
        next.readings = {std::nullopt, absent};
        next.failures = {c.failure, std::nullopt};
        page.cycle(next);
        const QJsonObject s = sensor(0, 0);
        QCOMPARE(s["state"].toString(), QString(c.state));
        QVERIFY2(s["status"].toString().startsWith(QLatin1String(c.status)), qPrintable(s["status"].toString()));
        QCOMPARE(s["current"].toBool(), false);
        QCOMPARE(s["temperature"].toDouble(), 21.5);
        QCOMPARE(s["rom"].toString(), named.rom.name());
        QVERIFY(page.html().contains(QByteArray("<p class=\"status\">") + c.status));
    }
    QCOMPARE(board(0)["state"].toString(), QString("silent"));
    QVERIFY(page.html().contains("<strong>does not answer</strong>"));
    // Another board's cycle changes nothing of it.
    CycleResult other = cycle;
    other.id = BoardId::of(busBoard(140));
    page.cycle(other);
    // -1 says that the last cycle changed no board, which is what the foreign board 140 must lead
    // to.
    QCOMPARE(page.lastChanged(), -1);
}

// Names and every other outside text reach the page as text: no markup of theirs survives.
void TestExportPieces::pageEscapesNames() {
    // The ampersand is escaped too, so a text that already reads &amp; is shown as written and not
    // turned into a bare &.
    QCOMPARE(PageState::escaped(QStringLiteral("<a href='x'>\"&amp;\"</a>")),
             QString("&lt;a href=&#39;x&#39;&gt;&quot;&amp;amp;&quot;&lt;/a&gt;"));
    const LinkSettings b130 = busBoard(130);
    PageState page({b130}, false);
    CycleResult cycle;
    cycle.id = BoardId::of(b130);
    cycle.link = b130;
    cycle.boardName = QStringLiteral("<script>alert(1)</script>");
    cycle.board = {true, std::nullopt, QDateTime::currentDateTimeUtc(), b130};
    SensorReading r = reading(b130, 0, 21.5, 30, 10, false);
    // It starts with a quote and an angle bracket, which would close an attribute and its tag if
    // the name were put into one unescaped.
    r.name = QStringLiteral("\"><img src=x onerror=alert(2)>");
    cycle.readings = {r, std::nullopt};
    page.cycle(cycle);
    const QByteArray html = page.html();
    QVERIFY(!html.contains("<script>alert") && !html.contains("<img"));
    // The escaped form must be there as well; otherwise a page that simply dropped the names would
    // pass.
    QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(html.contains("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"));
    // The page's own scripts come from its files, never inline.
    QVERIFY(!html.contains("<script>") && !html.contains(" style="));
}

namespace {

// A raw HTTP client: the request sent, then what came back within the time.
QByteArray exchange(QTcpSocket& socket, quint16 port, const QByteArray& request, const QByteArray& until,
                    int ms = 10000) {
    // An open connection is used again, so a later call with an empty request goes on reading the
    // same stream or answer.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return {};
    }
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    // Reading in steps of 100 ms lets the loop look at the clock. When the time is up it returns
    // what came so far, so the callers have to check for the text they waited for.
    while (!in.contains(until) && clock.elapsed() < ms)
        if (socket.waitForReadyRead(100))
            in += socket.readAll();
    return in;
}

} // namespace

// The event stream: the snapshot first, then every event; a client that takes nothing is dropped once its queue
// is full, and the others go on.
void TestExportPieces::eventStream() {
    MetricsServer server;
    server.setEventStream("/events");
    // An empty event with a snapshot sets what newcomers receive and sends nothing to streams
    // already open.
    server.publish({}, "event: boards\ndata: first\n\n");
    QString why;
    // Port 0 lets the system pick a free one, so that tests running side by side do not collide.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0, &why);
    QVERIFY2(port != 0, qPrintable(why));

    QTcpSocket reader;
    QByteArray got = exchange(reader, port, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n", "data: first");
    QVERIFY2(got.contains("text/event-stream") && got.contains("Cache-Control: no-store") &&
                 got.contains("X-Content-Type-Options: nosniff"),
             got);
    QTRY_COMPARE(server.streams(), std::size_t{1});
    // The event goes to the streams that are open, the snapshot to those that come later.
    server.publish("event: board\ndata: second\n\n", "event: boards\ndata: newer\n\n");
    QVERIFY(exchange(reader, port, {}, "data: second").contains("data: second"));
    // A client that comes now gets the newer snapshot, not the event it has already in it.
    QTcpSocket late;
    got = exchange(late, port, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n", "data: newer");
    QVERIFY2(got.contains("data: newer") && !got.contains("data: second"), got);

    // One that never reads, with a small window: its queue fills, and it alone goes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, so that the small buffer limits the window from the start and the
    // server's data soon has nowhere to go.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const char request[] = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    QCOMPARE(::send(fd, request, sizeof request - 1, 0), ssize_t(sizeof request - 1));
    // The loop below runs while there are three streams, so it would end at once if this one were
    // not registered yet.
    QTRY_COMPARE(server.streams(), std::size_t{3});
    const QByteArray big = "event: board\ndata: " + QByteArray(16 * 1024, 'x') + "\n\n";
    qint64 taken = 0;
    // At most 400 events of 16 KiB, about 6 MiB; the loop ends as soon as a stream is dropped.
    for (int i = 0; i < 400 && server.streams() == 3; ++i) {
        server.publish(big, "event: boards\ndata: newer\n\n");
        // The readers keep up.
        for (QTcpSocket* s : {&reader, &late}) {
            // Both readers are emptied after every event. If they were not, their queues would
            // fill like the idle client's and they would be dropped with it.
            s->waitForReadyRead(5);
            taken += s->readAll().size();
        }
    }
    // Two are left, reader and late; the event that follows shows that the streams still work.
    QTRY_COMPARE_WITH_TIMEOUT(server.streams(), std::size_t{2}, 20000);
    ::close(fd);
    server.publish("event: board\ndata: after\n\n", "event: boards\ndata: newer\n\n");
    QVERIFY(exchange(reader, port, {}, "data: after").contains("data: after"));
    // Together the readers took more than one queue can hold, so what kept them connected was
    // their reading and not a lack of data.
    QVERIFY(taken > MetricsServer::kStreamQueue);
}

// A query runs on the server's query thread, with the URL's arguments; the documents and the stream answer
// meanwhile, and no method but GET and HEAD reaches it.
void TestExportPieces::queriesOffTheServerThread() {
    MetricsServer server;
    // Atomic, because the query's thread and the test's both use them. The handler counts its call
    // first and then waits for release, so the test can hold a query for as long as it likes.
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    server.setDocument("/", "text/plain", "index");
    server.setQuery("/q", [&](const QMap<QByteArray, QByteArray>& arguments) {
        ++calls;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Both arguments in one text, so the answer shows that the URL was split at the & and that
        // %3Cx%3E was decoded to <x>.
        return MetricsServer::Answer{200, "text/plain", arguments.value("a") + "|" + arguments.value("b")};
    });
    QString why;
    const quint16 port = server.listen(QHostAddress::LocalHost, 0, &why);
    QVERIFY2(port != 0, qPrintable(why));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(slow.waitForConnected(5000));
    slow.write("GET /q?a=1&b=%3Cx%3E HTTP/1.1\r\nHost: x\r\n\r\n");
    // From here on the query's thread is known to be busy, which the checks that follow depend on.
    QTRY_COMPARE(calls.load(), 1);
    // The query holds its thread, not the server's.
    QTcpSocket other;
    QVERIFY(exchange(other, port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "index").contains("index"));
    QTcpSocket post;
    // The refusal comes although the query is blocked, so it is given before the request would be
    // queued.
    QVERIFY(exchange(post, port, "POST /q?a=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "\r\n\r\n")
                .startsWith("HTTP/1.1 405"));
    // Beyond the queries that may wait, 503 at once.
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    QByteArray refused;
    // Two attempts more than may wait, which is enough to pass the limit; the loop stops at the
    // first refusal.
    for (std::size_t i = 0; i < MetricsServer::kMaxQueries + 2 && refused.isEmpty(); ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        // A queued query sends nothing while the thread is held, so half a second without an
        // answer means that it was accepted.
        const QByteArray got =
            exchange(*waiting.back(), port, "GET /q?a=2 HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n", 500);
        if (got.startsWith("HTTP/1.1 503"))
            refused = got;
    }
    QVERIFY2(!refused.isEmpty(), "no query was refused");
    // Still the first call: the waiting queries have not started, so they run one after another
    // and not beside it.
    QCOMPARE(calls.load(), 1);
    release = true;
    // The first client's answer arrives on its own connection after the release, in spite of all
    // the requests that came in between.
    QVERIFY(exchange(slow, port, {}, "1|<x>").contains("1|<x>"));
}

QTEST_GUILESS_MAIN(TestExportPieces)
#include "test_exportpieces.moc"
