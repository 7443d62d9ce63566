// es1wr-cli watch publishing to a real mosquitto from a bus of virtual boards: discovery and states, threshold
// writes from the command topics down to the sensor's EEPROM (and the ones refused), availability when a board goes
// silent, a broker restart in the middle of a watch, one watch per node, and mqtt-forget.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "exportrun.h"
#include "mqttbroker.h"
#include "mqttprobe.h"
#include "simprocess.h"

#include "es1wr/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

namespace {

constexpr int kWaitMs = 20000;

QJsonObject json(const std::optional<QByteArray>& payload) {
    return payload ? QJsonDocument::fromJson(*payload).object() : QJsonObject();
}

// A bus of two boards: 130 with its sensors at 21.5 and -10.5 °C, 131 with its first sensor at 29.8125 °C.
struct Bus {
    QTemporaryDir dir;
    QString socket = dir.filePath("control");
    SimProcess sim{{"--boards", "130,131", "--control", socket, "--exec", "temp 0 21.5", "--exec", "temp 1 -10.5",
                    "--exec", "board 131 temp 0 29.8125"}};
};

QStringList watchArguments(const Bus& bus, const MqttBroker& broker, const QStringList& more = {}) {
    return QStringList{
               "--device",    bus.sim.link(), "--mode", "ms1",
               "--address",   "130,131",      "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
               "--mqtt-node", "hall"} +
           more;
}

QString brokerUrl(const MqttBroker& broker) {
    return QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port());
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// es1wr-cli mqtt-forget ARGUMENTS, to its end.
Run forget(const QStringList& arguments) {
    QProcess p;
    p.start(qEnvironmentVariable("ES1WR_CLI"), QStringList{"mqtt-forget"} + arguments);
    Run r;
    if (!p.waitForStarted(5000) || !p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(1000);
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Every topic the broker keeps a message for now: a client of its own subscribes to everything and waits for its
// own marker, which the broker sends after all it keeps.
QSet<QString> retainedTopics(int port) {
    MqttProbe probe(port);
    if (!QTest::qWaitFor([&] { return probe.connected(); }, kWaitMs))
        return {QStringLiteral("<no connection>")};
    probe.publish("test/marker", "end");
    if (!QTest::qWaitFor([&] { return probe.last("test/marker").has_value(); }, kWaitMs))
        return {QStringLiteral("<no marker>")};
    QSet<QString> topics;
    for (const auto& m : probe.messages())
        if (m.retained)
            topics << m.topic;
    return topics;
}

QSet<QString> lines(const QString& text) {
    const QStringList list = text.split(u'\n', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

class TestMqtt : public QObject {
    Q_OBJECT
    // The EEPROM copy limit every watch of a test shares: each test starts with full buckets.
    std::optional<QTemporaryDir> m_state;
private slots:
    void init() {
        m_state.emplace();
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    }
    void discoveryAndStates();
    void thresholdCommands_data();
    void thresholdCommands();
    void writeUnconfirmedWhenTheSensorGoes();
    void eepromWear();
    void availabilityWhenSilent();
    void brokerRestart();
    void tlsBroker();
    void oneWatchPerNode_data();
    void oneWatchPerNode();
    void refusedWhenTheBrokerComesLater();
    void twoHoldersFoundLater();
    void largeMessages_data();
    void largeMessages();
    void forgetNodesAndBoards();
    void namedEntities();
};

// Home Assistant finds every entity of both boards from the retained configs; the states carry the readings.
void TestMqtt::discoveryAndStates() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.2", "--mqtt-allow-set"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    QVERIFY2(watch.err().contains("MQTT: connected to 127.0.0.1:"), qPrintable(watch.err()));

    for (const QString board : {"130", "131"}) {
        const QString id = "es1wr_hall_" + board;
        QCOMPARE(probe.last("es1wr/hall/" + board + "/availability").value_or(""), QByteArray("online"));
        for (int ch = 1; ch <= 2; ++ch) {
            const auto config = [&](const QString& component, const QString& object) {
                return probe.last(
                    QStringLiteral("homeassistant/%1/%2/ch%3_%4/config").arg(component, id).arg(ch).arg(object));
            };
            const QJsonObject sensor = json(config("sensor", "temperature"));
            QCOMPARE(sensor["unique_id"].toString(), QStringLiteral("%1_ch%2_temperature").arg(id).arg(ch));
            QCOMPARE(sensor["state_topic"].toString(), QStringLiteral("es1wr/hall/%1/ch%2/state").arg(board).arg(ch));
            QCOMPARE(sensor["device_class"].toString(), QString("temperature"));
            QCOMPARE(sensor["unit_of_measurement"].toString(), QString("°C"));
            const QJsonObject device = sensor["device"].toObject();
            QCOMPARE(device["identifiers"].toArray().first().toString(), id);
            QCOMPARE(device["name"].toString(), "hall board " + board);
            QCOMPARE(device["sw_version"].toString(), QString("1.3"));
            const QJsonObject origin = sensor["origin"].toObject();
            QCOMPARE(origin["name"].toString(), QString("es1wr"));
            QCOMPARE(origin["sw_version"].toString(), QString(ES1WR_VERSION));
            QCOMPARE(sensor["availability"].toArray().at(1).toObject()["topic"].toString(),
                     "es1wr/hall/" + board + "/availability");
            QCOMPARE(json(config("binary_sensor", "alarm"))["device_class"].toString(), QString("problem"));
            for (const QString t : {"th", "tl"}) {
                const QJsonObject number = json(config("number", t));
                QCOMPARE(number["command_topic"].toString(),
                         QStringLiteral("es1wr/hall/%1/ch%2/%3/set").arg(board).arg(ch).arg(t));
                QCOMPARE(number["min"].toInt(), -128);
                QCOMPARE(number["max"].toInt(), 127);
                // The read-only kind of a run without --mqtt-allow-set is deleted.
                QCOMPARE(config("sensor", t).value_or("x"), QByteArray());
            }
        }
    }
    const QJsonObject s130 = json(probe.last("es1wr/hall/130/ch2/state"));
    QCOMPARE(s130["temperature"].toDouble(), -10.5);
    QCOMPARE(s130["alarm"].toBool(), true);
    QCOMPARE(s130["present"].toBool(), true);
    QCOMPARE(s130["th"].toInt(), 75);
    QCOMPARE(s130["tl"].toInt(), 10);
    const QString rom = statusField(control(bus.socket, "board 130 status"), "ch1.rom");
    QCOMPARE(s130["rom"].toString().remove(u'-').left(2), rom.left(2).toLower());
    // The sensor's sixteenths (its register says 30.0), with the step they come in.
    const QJsonObject s131 = json(probe.last("es1wr/hall/131/ch1/state"));
    QCOMPARE(s131["temperature"].toDouble(), 29.8125);
    QCOMPARE(s131["resolution"].toDouble(), 0.0625);
    // The same values on topics of their own, retained, sent again only when they change (or after a minute).
    for (const auto& [topic, value] :
         {std::pair{"130/ch2/temperature", "-10.5"}, std::pair{"130/ch2/alarm", "true"},
          std::pair{"130/ch2/present", "true"}, std::pair{"130/ch2/th", "75"}, std::pair{"130/ch2/tl", "10"},
          std::pair{"131/ch1/temperature", "29.8125"}, std::pair{"131/ch2/present", "true"}})
        QCOMPARE(probe.last(QStringLiteral("es1wr/hall/") + topic).value_or(""), QByteArray(value));
    QCOMPARE(probe.last("es1wr/hall/130/ch2/rom").value_or(""), s130["rom"].toString().toUtf8());
    QCOMPARE(probe.all("es1wr/hall/130/ch2/th").size(), 1);
    QCOMPARE(json(probe.last("es1wr/hall/130/ch1/state"))["alarm"].toBool(), false);
    // Every state is a reading the program printed too, at the same time.
    const QString time = json(probe.last("es1wr/hall/130/ch1/state"))["time"].toString();
    QTRY_VERIFY(watch.out().filter(time).size() == 1);

    // A clean end says offline itself.
    QCOMPARE(watch.stop(), 0);
    QTRY_COMPARE(probe.last("es1wr/hall/status").value_or(""), QByteArray("offline"));
    MqttProbe later(broker.port());
    QTRY_COMPARE(later.last("es1wr/hall/status").value_or(""), QByteArray("offline"));
}

void TestMqtt::thresholdCommands_data() {
    QTest::addColumn<bool>("allowSet");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<QString>("result"); // "written", or what the reason says
    // Another watch of ours holds the line, and the exporting watch attaches to it: "" none, or its options.
    QTest::addColumn<QStringList>("holder");
    const QStringList none;
    QTest::newRow("written") << true << QByteArray("-5") << false << "written" << none;
    QTest::newRow("without --mqtt-allow-set") << false << QByteArray("-5") << false << "need --mqtt-allow-set" << none;
    QTest::newRow("out of range") << true << QByteArray("200") << false << "200 is outside -128\u2026127" << none;
    // Home Assistant shows the number in °F to a user who chose °F, and sends 23 °F back as this.
    QTest::newRow("a fraction, rounded") << true << QByteArray("-4.999999999999999") << false << "written" << none;
    QTest::newRow("not finite") << true << QByteArray("inf") << false << "'inf' is not a whole number" << none;
    QTest::newRow("not a number") << true << QByteArray("warm") << false << "'warm' is not a whole number" << none;
    QTest::newRow("retained") << true << QByteArray("-5") << true << "a retained command is not taken" << none;
    // Attached, the command goes to the holder, which writes it as its own, or refuses it unless it allows writes.
    QTest::newRow("attached, written") << true << QByteArray("-5") << false << "written"
                                       << QStringList{"--allow-attached-set"};
    QTest::newRow("attached, the holder refuses")
        << true << QByteArray("-5") << false << "takes no threshold writes from attached programs" << QStringList{""};
}

// TH of board 131's second sensor through its number entity's command topic: into the scratchpad and the EEPROM
// exactly as the window writes it, TL left as it was; or refused with the reason, and nothing written.
void TestMqtt::thresholdCommands() {
    QFETCH(bool, allowSet);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    QFETCH(QString, result);
    QFETCH(QStringList, holder);
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    std::unique_ptr<WatchProcess> holding;
    if (!holder.isEmpty()) {
        holding = std::make_unique<WatchProcess>(
            QStringList{"-v", "--device", bus.sim.link(), "--mode", "ms1", "--address", "130,131", "--interval", "1"} +
            (holder.front().isEmpty() ? QStringList{} : holder));
        QTRY_VERIFY_WITH_TIMEOUT(holding->err().contains("serving the line on"), kWaitMs);
    }
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    // A retained command is one the broker hands the watch when it subscribes (one published while it listens
    // comes without the flag): it waits on the broker before the watch starts.
    if (retain) {
        QVERIFY(probe.publish("es1wr/hall/131/ch2/th/set", payload, true));
        QTRY_VERIFY(probe.last("es1wr/hall/131/ch2/th/set"));
    }
    WatchProcess watch(watchArguments(bus, broker,
                                      allowSet ? QStringList{"--interval", "0.2", "--mqtt-allow-set"}
                                               : QStringList{"--interval", "0.2"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    QCOMPARE(watch.err().contains("attached to it"), holding != nullptr);
    const QString component = allowSet ? "number" : "sensor";
    QVERIFY(probe.last("homeassistant/" + component + "/es1wr_hall_131/ch2_th/config").value_or("").size() > 0);

    if (!retain)
        QVERIFY(probe.publish("es1wr/hall/131/ch2/th/set", payload));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/result"), kWaitMs);
    const QJsonObject answer = json(probe.last("es1wr/hall/131/ch2/result"));
    if (result == "written") {
        QCOMPARE(answer["outcome"].toString(), QString("written"));
        QCOMPARE(answer["th"].toInt(), -5);
        QCOMPARE(answer["tl"].toInt(), 10);
        // The result leaves once a read of the sensor shows the new value, after the copy.
        QTRY_COMPARE(statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.th"), QString("-5"));
        QCOMPARE(statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.tl"), QString("10"));
        // The next reading shows it, and Home Assistant's number takes it from there.
        QTRY_COMPARE_WITH_TIMEOUT(json(probe.last("es1wr/hall/131/ch2/state"))["th"].toInt(), -5, kWaitMs);
    } else {
        QCOMPARE(answer["outcome"].toString(), QString("refused"));
        QVERIFY2(answer["reason"].toString().contains(result), qPrintable(answer["reason"].toString()));
        QTRY_VERIFY2(watch.err().contains(result), qPrintable(watch.err()));
        QTest::qWait(600); // a few cycles, in which nothing may be written
        QCOMPARE(statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.th"), QString("75"));
        QCOMPARE(json(probe.last("es1wr/hall/131/ch2/state"))["th"].toInt(), 75);
        if (retain)
            probe.publish("es1wr/hall/131/ch2/th/set", QByteArray(), true); // takes it off the broker
    }
    // Nothing else on the bus was touched.
    for (const QString board : {"130", "131"})
        for (const QString ch : {"ch0", "ch1"})
            if (board != "131" || ch != "ch1" || result != "written")
                QCOMPARE(statusField(control(bus.socket, "board " + board + " status"), ch + ".eeprom.th"),
                         QString("75"));
    // Its exit code tells of the last cycle, which the control queries above may have slowed: it ends by itself.
    QVERIFY(watch.stop() >= 0);
}

// "written" only once a read of the sensor shows it: a sensor unplugged after its write, before the read that would
// show it, gives "not_written" with the reason.
void TestMqtt::writeUnconfirmedWhenTheSensorGoes() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    // Two seconds between a board's cycles: time enough to unplug the sensor between its write and its next read.
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "2", "--mqtt-allow-set"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    QVERIFY(probe.publish("es1wr/hall/131/ch2/th/set", "-5"));
    QTRY_COMPARE_WITH_TIMEOUT(statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.copies"), QString("1"),
                              kWaitMs);
    QVERIFY(control(bus.socket, "board 131 present 1 0").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/result"), kWaitMs);
    const QJsonObject answer = json(probe.last("es1wr/hall/131/ch2/result"));
    QCOMPARE(answer["outcome"].toString(), QString("not_written"));
    QVERIFY2(answer["reason"].toString().contains("no sensor answered before the write could be read back"),
             qPrintable(answer["reason"].toString()));
    QCOMPARE(probe.all("es1wr/hall/131/ch2/result").size(), 1);
    QVERIFY(watch.stop() >= 0);
}

// The EEPROM is spent only on what changes, and no faster than its limit however the command topic is flooded: the
// virtual board counts the copies. A flood of refusals is logged once, not once per command.
void TestMqtt::eepromWear() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.1", "--mqtt-allow-set"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    const QString results = "es1wr/hall/131/ch2/result";
    // One command at a time: each waits for the result of the one before.
    const auto send = [&](const QByteArray& value) {
        const qsizetype before = probe.all(results).size();
        probe.publish("es1wr/hall/131/ch2/th/set", value);
        if (!QTest::qWaitFor([&] { return probe.all(results).size() > before; }, kWaitMs))
            return QString("no result");
        return json(probe.last(results))["outcome"].toString();
    };
    const auto copies = [&] { return statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.copies"); };

    QStringList outcomes;
    for (const char* value : {"75", "75", "-5", "-5", "-5", "-5"})
        outcomes << send(value);
    QCOMPARE(outcomes, (QStringList{"unchanged", "unchanged", "written", "unchanged", "unchanged", "unchanged"}));
    QCOMPARE(copies(), QString("1"));

    // A new value each time: 16 copies in all, then refused with the reason.
    outcomes.clear();
    for (int i = 0; i < 18; ++i)
        outcomes << send(QByteArray::number(-10 - i));
    QCOMPARE(outcomes.mid(0, 15), QStringList(15, QStringLiteral("written")));
    QCOMPARE(outcomes.mid(15), (QStringList{"refused", "refused", "refused"}));
    QVERIFY2(json(probe.last(results))["reason"].toString().contains("takes 16 copies at once, then one every 4 h"),
             qPrintable(json(probe.last(results))["reason"].toString()));
    QCOMPARE(copies(), QString("16"));
    QTRY_VERIFY(watch.err().contains("further lines of this kind (refused) are summed up once a minute"));
    QCOMPARE(watch.err().count("copies at once"), 1);
    QVERIFY(watch.stop() >= 0);
}

// A board that stops answering turns unavailable on its own, the other stays; it comes back when it answers.
void TestMqtt::availabilityWhenSilent() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.2"}));
    QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/131/availability").value_or(""), QByteArray("online"), kWaitMs);
    QVERIFY(control(bus.socket, "board 131 silent 1").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/131/availability").value_or(""), QByteArray("offline"), kWaitMs);
    QCOMPARE(probe.last("es1wr/hall/130/availability").value_or(""), QByteArray("online"));
    QCOMPARE(probe.all("es1wr/hall/131/availability"), (QList<QByteArray>{"online", "offline"})); // once per change
    const qsizetype states = probe.all("es1wr/hall/131/ch1/state").size();
    QTest::qWait(600);
    QCOMPARE(probe.all("es1wr/hall/131/ch1/state").size(), states); // a silent board gives no readings
    QVERIFY(control(bus.socket, "board 131 silent 0").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/131/availability").value_or(""), QByteArray("online"), kWaitMs);
    // Its sensors' first conversions since they came back end before their states go on.
    QTRY_VERIFY_WITH_TIMEOUT(probe.all("es1wr/hall/131/ch1/state").size() > states, kWaitMs);
    QCOMPARE(watch.stop(), 0);
}

// The broker goes away in the middle of a watch and comes back without anything retained: polling went on at its
// interval meanwhile, and the retained state is the reading taken while the broker was away.
void TestMqtt::brokerRestart() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "6", "--format", "json"}));
    const auto readings130 = [&watch] {
        QList<QJsonObject> list;
        for (const QString& line : watch.out()) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o["address"].toInt() == 130 && o["channel"].toInt() == 1)
                list << o;
        }
        return list;
    };
    {
        MqttProbe probe(broker.port());
        QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch1/state"), kWaitMs);
    }
    // Right after a cycle, so that the broker is back well before the cycle after the next.
    qsizetype seen = readings130().size();
    QTRY_VERIFY_WITH_TIMEOUT(readings130().size() > seen, kWaitMs);
    broker.stop();
    QVERIFY(control(bus.socket, "board 130 temp 0 33.5").startsWith("ok"));
    seen = readings130().size();
    QTRY_VERIFY_WITH_TIMEOUT(readings130().size() > seen, kWaitMs);
    const QJsonObject away = readings130().last();
    QCOMPARE(away["temperature"].toDouble(), 33.5);
    QVERIFY2(watch.err().contains("MQTT: lost the connection"), qPrintable(watch.err()));

    QVERIFY(broker.start());
    MqttProbe probe(broker.port());
    // Before the next cycle (6 s after the one above) the retained state is the reading taken meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch1/state"), 5500);
    QCOMPARE(readings130().size(), seen + 1);
    const QJsonObject state = json(probe.last("es1wr/hall/130/ch1/state"));
    QCOMPARE(state["time"].toString(), away["time"].toString());
    QCOMPARE(state["temperature"].toDouble(), 33.5);
    MqttProbe later(broker.port());
    QTRY_VERIFY(later.last("es1wr/hall/130/ch1/state"));
    const auto kept = later.messages().first();
    QVERIFY(kept.retained);
    QCOMPARE(probe.last("es1wr/hall/status").value_or(""), QByteArray("online"));
    QCOMPARE(probe.last("es1wr/hall/130/availability").value_or(""), QByteArray("online"));
    QVERIFY(probe.last("homeassistant/sensor/es1wr_hall_131/ch2_temperature/config"));
    QCOMPARE(watch.stop(), 0);
}

// mqtts://: the broker's certificate is checked against the CA given, and against the system's CAs without one.
void TestMqtt::tlsBroker() {
    Bus bus;
    MqttBroker broker(MqttBroker::Tls::On);
    QVERIFY(bus.sim.started() && broker.running());
    QVERIFY(broker.tlsPort() != 0);
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    const QStringList link{"--device", bus.sim.link(), "--mode", "ms1", "--address", "130,131", "--interval", "0.2"};
    const QString url = QStringLiteral("mqtts://localhost:%1").arg(broker.tlsPort());
    {
        WatchProcess watch(link + QStringList{"--mqtt", url, "--mqtt-cafile", broker.caFile(), "--mqtt-node", "hall"});
        QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch1/state"), kWaitMs);
        QCOMPARE(probe.last("es1wr/hall/status").value_or(""), QByteArray("online"));
        QCOMPARE(watch.stop(), 0);
    }
    // A certificate that no CA of the system's signed: no connection, said once, and the watch polls on.
    WatchProcess untrusted(link + QStringList{"--mqtt", url, "--mqtt-node", "other"});
    QTRY_VERIFY_WITH_TIMEOUT(
        untrusted.err().contains(QStringLiteral("MQTT: cannot reach localhost:%1").arg(broker.tlsPort())), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(untrusted.out().size() >= 4, kWaitMs);
    QVERIFY(untrusted.running());
    QVERIFY(!probe.last("es1wr/other/status"));
    QVERIFY(!probe.last("es1wr/other/130/ch1/state"));
}

void TestMqtt::oneWatchPerNode_data() {
    QTest::addColumn<QString>("before");   // what the broker has of node hall before the second watch starts
    QTest::addColumn<bool>("refused");     // the second watch ends with exit 6, or it takes the node
    QTest::addColumn<QStringList>("said"); // on its stderr
    // Anyone may clear the status (or a broker restart without persistence lose it): the live watch still answers.
    for (const QString before : {"watch", "watch, status cleared"})
        QTest::newRow(before == "watch" ? "a live watch" : "a live watch, its status cleared")
            << before << true
            << QStringList{"MQTT: another watch is live under the node name 'hall' on "
                           "127.0.0.1:",
                           "polling boards 130, 131): this one does not start; give it another "
                           "--mqtt-node, or end the other"};
    // A watch whose machine lost its power: its will comes only once the broker gives up on it.
    QTest::newRow("a status left online, nobody answers")
        << "online" << false
        << QStringList{"the status of this node said online, but no watch answered within 5 s: taking the node over"};
    // An answer is never retained: one left on the broker says nothing about a watch being there.
    QTest::newRow("an answer left retained") << "here" << false << QStringList{"MQTT: connected to 127.0.0.1:"};
}

// Two watches under one node name knocked each other's entities unavailable: the second one now asks whether the
// node is taken before it publishes anything, and gives way to a live watch (exit 6, the reason in words) without
// touching its status; a status or an answer that nobody stands behind does not keep it from starting.
void TestMqtt::oneWatchPerNode() {
    QFETCH(QString, before);
    QFETCH(bool, refused);
    QFETCH(QStringList, said);
    Bus bus;
    Bus other; // a line of its own: the refusal must come from the broker, not from the locked line
    MqttBroker broker;
    QVERIFY(bus.sim.started() && other.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    std::optional<WatchProcess> first;
    if (before.startsWith("watch")) {
        first.emplace(watchArguments(bus, broker, {"--interval", "0.2"}));
        QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
        if (before.contains("cleared")) {
            QVERIFY(probe.publish("es1wr/hall/status", "", true));
            QTRY_COMPARE(probe.last("es1wr/hall/status").value_or("x"), QByteArray());
        }
    } else if (before == "online") {
        QVERIFY(probe.publish("es1wr/hall/status", "online", true));
    } else {
        QVERIFY(probe.publish("es1wr/hall/here", R"({"client":"es1wr-hall-1","host":"gone","pid":1})", true));
    }
    QTRY_VERIFY(probe.last(before == "here" ? "es1wr/hall/here" : "es1wr/hall/status"));
    const qsizetype statesBefore = probe.all("es1wr/hall/130/ch1/state").size();

    WatchProcess second(watchArguments(other, broker, {"--interval", "0.2"}));
    if (refused) {
        QCOMPARE(second.wait(kWaitMs), 6);
        for (const QString& words : said)
            QVERIFY2(second.err().contains(words), qPrintable(second.err()));
        QVERIFY(second.out().isEmpty()); // it never opened its line
        QCOMPARE(statusField(control(other.socket, "status"), "rx"), QString("0"));
        // The first one's node is as it was: online, and its readings go on.
        QVERIFY(!probe.all("es1wr/hall/status").contains("offline"));
        QTRY_VERIFY_WITH_TIMEOUT(probe.all("es1wr/hall/130/ch1/state").size() > statesBefore + 2, kWaitMs);
        if (before.contains("cleared"))
            QVERIFY(probe.publish("es1wr/hall/status", "online", true)); // what the test below puts right
        QTRY_COMPARE(probe.last("es1wr/hall/status").value_or(""), QByteArray("online"));
        // A flood of pings gets a few answers, not one each.
        const qsizetype answers = probe.all("es1wr/hall/here").size();
        for (int i = 0; i < 300; ++i)
            probe.publish("es1wr/hall/ping", "flood");
        QTRY_VERIFY_WITH_TIMEOUT(probe.all("es1wr/hall/here").size() > answers, kWaitMs);
        QTest::qWait(500);
        QVERIFY2(probe.all("es1wr/hall/here").size() - answers < 100,
                 qPrintable(QString::number(probe.all("es1wr/hall/here").size() - answers)));
        // Someone else saying offline for the node (a refused watch's will) is put right by the one that holds it.
        QVERIFY(probe.publish("es1wr/hall/status", "offline", true));
        QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/status").value_or(""), QByteArray("online"), kWaitMs);
        QCOMPARE(first->stop(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(second.err().contains(said.first()), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    QCOMPARE(probe.last("es1wr/hall/status").value_or(""), QByteArray("online"));
    QVERIFY(second.running());
    QCOMPARE(second.stop(), 0);
}

// A watch started while the broker was away polls its board; when the broker comes back and another watch holds
// the node there, it ends (exit 6) instead of taking the node over.
void TestMqtt::refusedWhenTheBrokerComesLater() {
    Bus bus;
    Bus other;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && other.sim.started() && broker.running());
    WatchProcess first(watchArguments(bus, broker, {"--interval", "0.2"}));
    {
        MqttProbe probe(broker.port());
        QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    }
    broker.stop();
    WatchProcess second(watchArguments(other, broker, {"--interval", "0.2"}));
    QTRY_VERIFY_WITH_TIMEOUT(second.out().size() >= 4, kWaitMs); // it polls without the broker
    // The first one is back on the broker before the second one gets there.
    ::kill(static_cast<pid_t>(second.pid()), SIGSTOP);
    QVERIFY(broker.start());
    MqttProbe probe(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/status").value_or("") == "online", kWaitMs);
    ::kill(static_cast<pid_t>(second.pid()), SIGCONT);
    QCOMPARE(second.wait(kWaitMs + 30000), 6);
    QVERIFY2(second.err().contains("MQTT: another watch is live under the node name 'hall'"), qPrintable(second.err()));
    QVERIFY(!probe.all("es1wr/hall/status").contains("offline"));
    QCOMPARE(first.stop(), 0);
}

// Two watches that both hold one node (the first one did not answer while the second one asked: here it is
// stopped, as a machine that hangs is): the one that came later hears the other and gives the node up (exit 6), and
// a command is carried out on the first one's line alone.
void TestMqtt::twoHoldersFoundLater() {
    Bus bus;
    Bus other;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && other.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    WatchProcess first(watchArguments(bus, broker, {"--interval", "0.2", "--mqtt-allow-set"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    ::kill(static_cast<pid_t>(first.pid()), SIGSTOP);
    WatchProcess second(watchArguments(other, broker, {"--interval", "0.2", "--mqtt-allow-set"}));
    const QByteArray secondPid = "\"pid\":" + QByteArray::number(second.pid());
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/here").value_or("").contains(secondPid), kWaitMs);
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    QCOMPARE(second.wait(kWaitMs), 6);
    QVERIFY2(second.err().contains("MQTT: another watch holds this node too: this one publishes nothing more"),
             qPrintable(second.err()));
    QVERIFY2(second.err().contains("this one gave the node up and ends"), qPrintable(second.err()));
    QVERIFY(first.running());
    QVERIFY(probe.publish("es1wr/hall/131/ch2/th/set", "44"));
    QTRY_COMPARE_WITH_TIMEOUT(statusField(control(bus.socket, "board 131 status"), "ch1.eeprom.th"), QString("44"),
                              kWaitMs);
    QCOMPARE(statusField(control(other.socket, "board 131 status"), "ch1.eeprom.th"), QString("75"));
    QCOMPARE(first.stop(), 0);
}

void TestMqtt::largeMessages_data() {
    QTest::addColumn<QString>("topic");
    QTest::newRow("the node check") << "es1wr/hall/ping";
    QTest::newRow("an answer to it") << "es1wr/hall/here";
    QTest::newRow("the status") << "es1wr/hall/status";
    QTest::newRow("a command") << "es1wr/hall/131/ch2/th/set";
}

// The largest packet the watch takes is told the broker, which drops a larger message instead of sending it: one
// of 32 MB on a topic the watch reads leaves the watch's memory as it was, and the watch goes on.
void TestMqtt::largeMessages() {
    QFETCH(QString, topic);
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.2", "--mqtt-allow-set"}));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/state"), kWaitMs);
    const auto peak = [&watch] {
        QFile status(QStringLiteral("/proc/%1/status").arg(watch.pid()));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong(); // kB
        return qint64(-1);
    };
    const qint64 before = peak();
    QVERIFY(before > 0);
    QVERIFY(probe.publish(topic, QByteArray(32 * 1024 * 1024, 'x')));
    // Answered after the large one, which the broker handled first: the watch is there and took nothing big.
    const qsizetype answers = probe.all("es1wr/hall/here").size();
    QVERIFY(probe.publish("es1wr/hall/ping", "after"));
    QTRY_VERIFY_WITH_TIMEOUT(probe.all("es1wr/hall/here").size() > answers, kWaitMs);
    QVERIFY(watch.running());
    QVERIFY2(peak() - before < 8 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(peak())));
    QVERIFY(watch.stop() >= 0); // the last cycle's status: the large message may have slowed the machine
}

// mqtt-forget takes what the broker keeps of a board, or of a whole node, off it and nothing else (not a node
// whose name starts alike); a dry run only lists it; a live watch's node, or a board it polls, is refused.
void TestMqtt::forgetNodesAndBoards() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    const QStringList where{"--mqtt", brokerUrl(broker), "--mqtt-node", "hall"};
    {
        MqttProbe probe(broker.port());
        QTRY_VERIFY(probe.connected());
        WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.2"}));
        QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/131/ch2/tl"), kWaitMs);
        QCOMPARE(watch.stop(), 0);
        // Node hall_2's device es1wr_hall_2_131, which a careless match on "es1wr_hall_" would take for hall's.
        QVERIFY(probe.publish("homeassistant/sensor/es1wr_hall_2_131/ch1_temperature/config", "{}", true));
        QVERIFY(probe.publish("es1wr/hall_2/131/ch1/state", "{}", true));
        QTRY_VERIFY(probe.last("es1wr/hall_2/131/ch1/state"));
    }
    const QSet<QString> all = retainedTopics(broker.port());
    QSet<QString> board131;
    for (const QString& t : all)
        if (t.contains("/es1wr_hall_131/") || t.startsWith("es1wr/hall/131/"))
            board131 << t;
    QCOMPARE(board131.size(), 8 + 15); // 4 entities and 7 values per channel, the board's availability
    QVERIFY(all.contains("es1wr/hall/status"));

    Run r = forget(where + QStringList{"--board", "131", "--dry-run"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out), board131);
    QVERIFY2(r.err.contains("board 131 of node 'hall' on 127.0.0.1:"), qPrintable(r.err));
    QVERIFY2(r.err.contains("8 discovery configs and 15 retained states would be removed"), qPrintable(r.err));
    QCOMPARE(retainedTopics(broker.port()), all);

    r = forget(where + QStringList{"--board", "131"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out), board131);
    QCOMPARE(retainedTopics(broker.port()), all - board131);

    // A live watch: its node, and a board it polls, stay; a board it does not poll may go.
    {
        MqttProbe probe(broker.port());
        QTRY_VERIFY(probe.connected());
        WatchProcess watch(
            QStringList{"--device", bus.sim.link(), "--mode", "ms1", "--address", "130", "--interval", "0.2"} + where);
        QTRY_VERIFY_WITH_TIMEOUT(probe.all("es1wr/hall/status").contains("online"), kWaitMs);
        r = forget(where + QStringList{"--board", "130"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("a watch that is live under the node name 'hall' polls board 130"), qPrintable(r.err));
        r = forget(where);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("a watch is live under the node name 'hall'"), qPrintable(r.err));
        r = forget(where + QStringList{"--board", "131"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("nothing of board 131 of node 'hall'"), qPrintable(r.err));
        // A status anyone cleared: the watch's answer still tells that it is live.
        QVERIFY(probe.publish("es1wr/hall/status", "", true));
        r = forget(where);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("a watch is live under the node name 'hall'"), qPrintable(r.err));
        QCOMPARE(watch.stop(), 0);
    }
    QVERIFY(retainedTopics(broker.port()).contains("homeassistant/sensor/es1wr_hall_130/ch1_temperature/config"));

    r = forget(where);
    QCOMPARE(r.exitCode, 0);
    const QSet<QString> left = retainedTopics(broker.port());
    QCOMPARE(left, (QSet<QString>{"homeassistant/sensor/es1wr_hall_2_131/ch1_temperature/config",
                                  "es1wr/hall_2/131/ch1/state"}));

    // No broker: said, and its own exit code.
    r = forget(QStringList{"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(MqttBroker::freePort())});
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("MQTT: cannot reach 127.0.0.1:"), qPrintable(r.err));
}

// The names file names the entities and the device; a name changed while the watch runs renames them, under the
// same unique_ids (Home Assistant keeps the entity, its history and its settings).
void TestMqtt::namedEntities() {
    Bus bus;
    MqttBroker broker;
    QVERIFY(bus.sim.started() && broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.connected());
    const QString romName = SimProcess::romName(statusField(control(bus.socket, "board 130 status"), "ch0.rom"));
    const QString names = bus.dir.filePath("names");
    const auto writeNames = [&names](const QByteArray& text) {
        QFile f(names);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    QVERIFY(writeNames(romName.toUtf8() + " = Freezer\nboard 130 = Cellar\n"));
    WatchProcess watch(watchArguments(bus, broker, {"--interval", "0.2", "--names", names}));
    const QString config = "homeassistant/sensor/es1wr_hall_130/ch1_temperature/config";
    QTRY_VERIFY_WITH_TIMEOUT(probe.last(config), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(json(probe.last(config))["name"].toString(), QString("Freezer temperature"), kWaitMs);
    QJsonObject temperature = json(probe.last(config));
    QCOMPARE(temperature["unique_id"].toString(), QString("es1wr_hall_130_ch1_temperature"));
    QCOMPARE(temperature["device"].toObject()["name"].toString(), QString("Cellar"));
    // The configs of a board go out one after the other: the later ones may still be on their way.
    QTRY_COMPARE_WITH_TIMEOUT(
        json(probe.last("homeassistant/binary_sensor/es1wr_hall_130/ch1_alarm/config"))["name"].toString(),
        QString("Freezer alarm"), kWaitMs);
    // The unnamed keep their channel's name, and board 131 its node's.
    QTRY_COMPARE_WITH_TIMEOUT(
        json(probe.last("homeassistant/sensor/es1wr_hall_130/ch2_temperature/config"))["name"].toString(),
        QString("Channel 2 temperature"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("homeassistant/sensor/es1wr_hall_131/ch1_temperature/config"), kWaitMs);
    QCOMPARE(json(probe.last("homeassistant/sensor/es1wr_hall_131/ch1_temperature/config"))["device"]
                 .toObject()["name"]
                 .toString(),
             QString("hall board 131"));
    QTRY_COMPARE_WITH_TIMEOUT(json(probe.last("es1wr/hall/130/ch1/state"))["name"].toString(), QString("Freezer"),
                              kWaitMs);

    QVERIFY(writeNames(romName.toUtf8() + " = Chest freezer\nboard 130 = Cellar\n"));
    QTRY_COMPARE_WITH_TIMEOUT(json(probe.last(config))["name"].toString(), QString("Chest freezer temperature"),
                              kWaitMs);
    temperature = json(probe.last(config));
    QCOMPARE(temperature["unique_id"].toString(), QString("es1wr_hall_130_ch1_temperature"));
    QCOMPARE(watch.stop(), 0);
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "test_mqtt.moc"
