// The board monitor against a scripted board: the commands it sends, in order, and the typed results it gives.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/crc8.h"
#include "monitor/boardmonitor.h"
#include "scriptedlink.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <map>
#include <optional>
#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes nibbles(const Bytes& data) {
    Bytes n;
    for (uint8_t b : data) {
        n.push_back(b & 0x0F);
        n.push_back(static_cast<uint8_t>(b >> 4));
    }
    return n;
}

Bytes scratchpad(int16_t raw, int8_t th, int8_t tl) {
    Bytes s{uint8_t(raw & 0xFF), uint8_t(uint16_t(raw) >> 8), uint8_t(th), uint8_t(tl), 0xFF, 0xFF, 0x0C, 0x10};
    s.push_back(crc8(s));
    return s;
}

const Bytes kRom0{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
const Bytes kRom1{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x3F};

// A short name for each request, so a cycle reads as "K V L0 S0 R0 A0 M0 C0 ...".
QString nameOf(const Bytes& r) {
    if (r == Bytes{'K'} || r == Bytes{'V'})
        return QString(QChar(r[0]));
    if (r.size() < 3 || r[0] != '!')
        return "?";
    const QString ch = QString::number(r[2]);
    if (r[1] != 'W')
        return QString(QChar(r[1])) + ch;
    const int function = r[4] | r[5] << 4;
    switch (function) {
    case 0xBE:
        return "R" + ch;
    case 0x48:
        return "P" + ch;
    case 0x44:
        return "C" + ch;
    case 0x4E:
        return QString::asprintf("W%d(th=%02x,tl=%02x)", r[2], r[6] | r[7] << 4, r[8] | r[9] << 4);
    }
    return "?";
}

// The replies of a board with two sensors; a scenario changes what it needs.
struct Board {
    std::map<QString, std::optional<Bytes>> reply{
        {"K", Bytes{1}},
        {"V", Bytes{3, 1}},
        {"L0", nibbles(kRom0)},
        {"L1", nibbles(kRom1)},
        {"S0", Bytes{1}},
        {"S1", Bytes{1}},
        {"R0", nibbles(scratchpad(0x31, 75, -10))},
        {"R1", nibbles(scratchpad(-0x6E, 20, 5))},
        {"A0", Bytes{0}},
        {"A1", Bytes{0}},
        {"M0", Bytes{1}},
        {"M1", Bytes{1}},
    };

    void attach(ScriptedLink& link) {
        link.respond([this](const Bytes& request) -> std::optional<Bytes> {
            const auto it = reply.find(nameOf(request));
            return it == reply.end() ? std::nullopt : it->second;
        });
    }
};

QString sent(const ScriptedLink& link) {
    const auto lock = link.lock();
    QStringList names;
    for (const Bytes& r : link.requests)
        names << nameOf(r);
    for (const auto& e : link.exchanges)
        if (!e.request.empty())
            names << nameOf(e.request);
    return names.join(' ');
}

// Everything the monitor reported, one line each, in order.
struct Recorder {
    QStringList events;

    explicit Recorder(BoardMonitor& m) {
        QObject::connect(&m, &BoardMonitor::boardStatus, [this](const BoardStatus& s) {
            if (!s.answering)
                events << "silent";
            else
                events << (s.release ? QString("board %1.%2").arg(s.release->tens).arg(s.release->units) : "board ?");
        });
        QObject::connect(&m, &BoardMonitor::sensorReading, [this](const SensorReading& r) {
            if (!r.present) {
                events << QString("%1: absent").arg(r.channel);
                return;
            }
            QVERIFY(r.rom.crcOk() && r.scratchpad.crcOk()); // a reading is never spoilt
            // Before the first conversion a clear flag says nothing; after it, the alarm is always known.
            QVERIFY(r.converted ? r.alarmKnown() : r.alarm != SensorReading::Alarm::Off);
            events << QString("%1: %2 %3 th=%4 tl=%5%6")
                          .arg(r.channel)
                          .arg(r.rom.name())
                          .arg(r.converted ? QString::number(r.celsius(), 'f', 1) : QString("unconverted"))
                          .arg(r.th())
                          .arg(r.tl())
                          .arg(r.alarmOn() ? " alarm" : "");
        });
        QObject::connect(&m, &BoardMonitor::thresholdResult, [this](const ThresholdResult& t) {
            static const char* const outcome[] = {"written", "refused", "dropped"};
            events << QString("%1: %2 %3").arg(t.channel).arg(outcome[int(t.outcome)], t.reason).trimmed();
        });
    }
    QString text() const { return events.join(" | "); }
};

const QString kAll = "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 M1 C1";
const QString kBoard = "board 1.3";
const QString kRead0 = "0: 10-000800554d4c 24.5 th=75 tl=-10";
const QString kRead1 = "1: 10-000801523ba2 -55.0 th=20 tl=5";

using Setup = std::function<void(Board&, BoardMonitor&)>;

ThresholdRequest request(int channel, const char* th, const char* tl) {
    ThresholdRequest r;
    r.channel = channel;
    r.th = th;
    r.tl = tl;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestBoardMonitor : public QObject {
    Q_OBJECT
private slots:
    void cycle_data();
    void cycle();
    void masterSlaveCycleAndSlaveAddress();
    void settingsTakeEffectAtTheNextCycle();
    void writeConfirmedBeforeTheSensorWentAwayIsDropped();
    void noTemperatureBeforeTheFirstConversion();
    void pollsOnItsOwnThread();
    void stopLetsTheRunningCycleFinish();
    void linkStatusIsReportedOncePerChange();
};

void TestBoardMonitor::cycle_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("events");

    const Setup none = [](Board&, BoardMonitor&) {};
    const auto pending = [](int ch, const char* th, const char* tl) {
        return [=](Board&, BoardMonitor& m) { m.requestThresholds(request(ch, th, tl)); };
    };
    const auto with = [](QString key, std::optional<Bytes> reply) {
        return [=](Board& b, BoardMonitor&) { b.reply[key] = reply; };
    };

    QTest::newRow("board and sensors answer") << none << kAll << QStringList{kBoard, kRead0, kRead1}.join(" | ");
    QTest::newRow("silent board") << Setup(with("K", std::nullopt)) << "K"
                                  << "silent | 0: absent | 1: absent";
    QTest::newRow("K answers 0") << Setup(with("K", Bytes{0})) << "K"
                                 << "silent | 0: absent | 1: absent";
    QTest::newRow("K answers 2") << Setup(with("K", Bytes{2})) << "K"
                                 << "silent | 0: absent | 1: absent";
    QTest::newRow("silent board drops a pending write") << Setup([&](Board& b, BoardMonitor& m) {
        pending(0, "75", "-10")(b, m);
        b.reply["K"] = std::nullopt;
    }) << "K"
                                                        << "silent | 0: absent | 0: dropped no sensor on the line: "
                                                           "nothing written | 1: absent";
    QTest::newRow("release read fails") << Setup(with("V", std::nullopt)) << kAll
                                        << QStringList{"board ?", kRead0, kRead1}.join(" | ");
    QTest::newRow("release digit 10") << Setup(with("V", Bytes{10, 2})) << kAll
                                      << QStringList{"board 2.10", kRead0, kRead1}.join(" | ");
    QTest::newRow("empty line 0 drops its pending write") << Setup([&](Board& b, BoardMonitor& m) {
        b.reply["L0"] = Bytes(16, 0);
        pending(0, "75", "-10")(b, m);
    }) << "K V L0 L1 S1 R1 A1 M1 C1"
                                                          << QStringList{kBoard, "0: absent",
                                                                         "0: dropped no sensor on the line: nothing "
                                                                         "written",
                                                                         kRead1}
                                                                 .join(" | ");
    // Present (so it is matched and converted), but its CRC fails: a failed read, not a reading.
    QTest::newRow("only ROM byte 7 set") << Setup(with("L0", nibbles({0, 0, 0, 0, 0, 0, 0, 1})))
                                         << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1" << QStringList{kBoard, kRead1}.join(" | ");
    Bytes spoilt = kRom1;
    spoilt[3] ^= 0x10;
    QTest::newRow("ROM code spoilt on the line")
        << Setup(with("L1", nibbles(spoilt))) << "K V L0 S0 R0 A0 M0 C0 L1 M1 C1"
        << QStringList{kBoard, kRead0}.join(" | ");
    // The short reply leaves bytes of the release reply behind: they decide "present" and go to MatchRom.
    QTest::newRow("ROM read fails, leftovers not zero")
        << Setup(with("L0", Bytes{0x0A, 0x01})) << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead1}.join(" | ");
    QTest::newRow("skip ROM fails") << Setup(with("S1", std::nullopt)) << "K V L0 S0 R0 A0 M0 C0 L1 S1 M1 C1"
                                    << QStringList{kBoard, kRead0}.join(" | ");
    QTest::newRow("scratchpad read fails, write still goes out")
        << Setup([&](Board& b, BoardMonitor& m) {
               b.reply["R1"] = std::nullopt;
               pending(1, "75", "-10")(b, m);
           })
        << "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 S1 W1(th=4b,tl=f6) S1 P1 M1 C1"
        << QStringList{kBoard, kRead0, "1: written"}.join(" | ");
    Bytes pad = scratchpad(0x31, 75, -10);
    pad[0] ^= 0x04;
    QTest::newRow("scratchpad spoilt on the line")
        << Setup(with("R0", nibbles(pad))) << "K V L0 S0 R0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead1}.join(" | ");
    QTest::newRow("alarm read fails") << Setup(with("A0", std::nullopt)) << kAll
                                      << QStringList{kBoard, kRead1}.join(" | ");
    QTest::newRow("alarm 1") << Setup(with("A1", Bytes{1})) << kAll
                             << QStringList{kBoard, kRead0, kRead1 + " alarm"}.join(" | ");
    // The alarm reply carries no check: anything but 0 or 1 is a failed read, not an alarm.
    QTest::newRow("alarm reply 2 is a failed read")
        << Setup(with("A1", Bytes{2})) << kAll << QStringList{kBoard, kRead0}.join(" | ");
    // Stray bytes after a reply are thrown away before the next request, not taken for its reply.
    Bytes trailing = nibbles(scratchpad(0x31, 75, -10));
    trailing.insert(trailing.end(), {1, 1});
    QTest::newRow("surplus after a reply is not the next reply")
        << Setup(with("R0", trailing)) << kAll << QStringList{kBoard, kRead0, kRead1}.join(" | ");
    QTest::newRow("pending write") << Setup(pending(1, "75", "-10"))
                                   << "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 S1 W1(th=4b,tl=f6) S1 P1 M1 C1"
                                   << QStringList{kBoard, kRead0, kRead1, "1: written"}.join(" | ");
    QTest::newRow("pending write in hex")
        << Setup(pending(0, "$7F", "-128")) << "K V L0 S0 R0 A0 S0 W0(th=7f,tl=80) S0 P0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead0, "0: written", kRead1}.join(" | ");
    QTest::newRow("pending write, text not a number")
        << Setup(pending(1, "abc", "5")) << kAll
        << QStringList{kBoard, kRead0, kRead1, "1: refused TH abc is not an integer: nothing written"}.join(" | ");
    QTest::newRow("pending write, empty text")
        << Setup(pending(1, "75", "")) << kAll
        << QStringList{kBoard, kRead0, kRead1, "1: refused TL  is not an integer: nothing written"}.join(" | ");
    QTest::newRow("pending write, 200 does not fit a byte")
        << Setup(pending(1, "200", "5")) << kAll
        << QStringList{kBoard, kRead0, kRead1,
                       QString("1: refused TH 200 is outside \u2212128\u2026127: nothing written")}
               .join(" | ");
}

void TestBoardMonitor::cycle() {
    QFETCH(Setup, setup);
    QFETCH(QString, commands);
    QFETCH(QString, events);

    ScriptedLink link;
    Board board;
    board.attach(link);
    BoardMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(0));
    Recorder record(monitor);
    monitor.openLink();
    // A first cycle starts the sensors' conversions, so the scenario's readings are temperatures.
    monitor.runCycle();
    link.LinkGetByte();
    {
        const auto lock = link.lock();
        link.requests.clear();
    }
    record.events.clear();
    setup(board, monitor);
    monitor.runCycle();
    link.LinkGetByte(); // ends the run of the last one-way command

    QCOMPARE(sent(link), commands);
    QCOMPARE(record.text(), events);
    QCOMPARE(link.opens.size(), size_t(1)); // the link was opened before, with the same settings
}

void TestBoardMonitor::masterSlaveCycleAndSlaveAddress() {
    for (int address : {128, 255}) {
        ScriptedLink link;
        Board board;
        board.attach(link);
        BoardMonitor monitor(link);
        monitor.setConversionTime(std::chrono::milliseconds(0));
        Recorder record(monitor);
        monitor.openLink();
        LinkSettings s;
        s.mode = 1;
        s.slaveAddress = address;
        monitor.setSettings(s);
        monitor.runCycle();
        QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 5, 0}, {1, 5, 1}}));
        QCOMPARE(record.events.size(), 3);
        record.events.clear();
        {
            const auto lock = link.lock();
            link.exchanges.clear();
        }
        monitor.runCycle();
        QCOMPARE(sent(link), kAll);
        QCOMPARE(link.exchanges.front().request, Bytes{}); // FlushRx: the address alone
        for (const auto& e : link.exchanges)
            QCOMPARE(e.slave, address);
        QCOMPARE(record.text(), QStringList({kBoard, kRead0, kRead1}).join(" | "));
    }
}

void TestBoardMonitor::settingsTakeEffectAtTheNextCycle() {
    ScriptedLink link;
    Board board;
    board.reply["K"] = std::nullopt; // the cycle waits 50 ms for K
    board.attach(link);
    BoardMonitor monitor(link);
    monitor.openLink();

    // Chosen while the cycle waits: this cycle stays on the old port, the next opens the new one first.
    std::thread user([&] {
        QTRY_VERIFY(monitor.cycleRunning());
        LinkSettings s;
        s.port = 2;
        monitor.setSettings(s);
    });
    monitor.runCycle();
    user.join();
    QCOMPARE(link.opens.size(), size_t(1));
    QCOMPARE(monitor.activeSettings().port, 1);
    const int readsBefore = link.getByteCalls;
    monitor.runCycle();
    QCOMPARE(link.opens.back(), (std::vector<int32_t>{2, 5, 0}));
    QVERIFY(link.getByteCalls > readsBefore);

    // Changed and changed back between two cycles: the link is left alone.
    LinkSettings s = monitor.settings();
    s.baud = 6;
    monitor.setSettings(s);
    s.baud = 5;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.size(), size_t(2));

    // Second, then third mode before a poll: one re-open, with mode 2. The address alone never re-opens.
    s.mode = 1;
    monitor.setSettings(s);
    s.mode = 2;
    s.slaveAddress = 201;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.back(), (std::vector<int32_t>{2, 5, 2}));
    s.slaveAddress = 202;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.size(), size_t(3));
    QCOMPARE(link.exchanges.back().slave, 202);
}

// A change confirmed on a reading from before the sensor went away and came back is not written: the sensor
// on the line may be another one now.
void TestBoardMonitor::writeConfirmedBeforeTheSensorWentAwayIsDropped() {
    ScriptedLink link;
    Board board;
    board.attach(link);
    BoardMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(0));
    Recorder record(monitor);
    quint64 seen = 0;
    QObject::connect(&monitor, &BoardMonitor::sensorReading, [&](const SensorReading& r) {
        if (r.channel == 0 && seen == 0)
            seen = r.sequence; // the reading the user confirms on
    });
    monitor.runCycle();
    board.reply["L0"] = Bytes(16, 0);
    monitor.runCycle();
    board.reply["L0"] = nibbles(kRom0);
    ThresholdRequest r = request(0, "30", "5");
    r.basedOn = seen;
    monitor.requestThresholds(r);
    record.events.clear();
    monitor.runCycle();
    // Back on the line, the sensor is unconverted again: its reading carries no temperature yet.
    QCOMPARE(record.text(), QStringList({kBoard, "0: 10-000800554d4c unconverted th=75 tl=-10",
                                         "0: dropped the sensor went away: nothing written", kRead1})
                                .join(" | "));
    QVERIFY(!sent(link).contains("W0"));
}

// A sensor's first reading after it appeared, or after another sensor took its place, holds its power-on value,
// 85.0 °C: it carries the ROM code and thresholds but no temperature. Its alarm is the board's answer when that
// is 1 (only a conversion sets the flag); a 0 then says nothing yet (the Recorder checks: not read, never off).
void TestBoardMonitor::noTemperatureBeforeTheFirstConversion() {
    ScriptedLink link;
    Board board;
    board.reply["R0"] = nibbles(scratchpad(0xAA, 75, -10));
    board.reply["A0"] = Bytes{0}; // just powered up: the flag is clear
    board.attach(link);
    BoardMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(200));
    Recorder record(monitor);
    const QString unconverted0 = "0: 10-000800554d4c unconverted th=75 tl=-10 alarm";
    const QString hot0 = "0: 10-000800554d4c 85.0 th=75 tl=-10 alarm";
    const auto cycle = [&] {
        record.events.clear();
        monitor.runCycle();
        return record.events.join(" | ").split(" | 1: ").first().split("board 1.3 | ").last();
    };
    const auto conversionEnds = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    QCOMPARE(cycle(), QString("0: 10-000800554d4c unconverted th=75 tl=-10"));
    board.reply["A0"] = Bytes{1};    // 85.0 is above TH 75
    QCOMPARE(cycle(), unconverted0); // started, but not yet ended: the board's alarm is shown all the same
    conversionEnds();
    QCOMPARE(cycle(), hot0); // converted since: a real 85.0 °C is shown, with its alarm
    QCOMPARE(cycle(), hot0); // and the conversions that follow change nothing of that
    // Another sensor on the line: unconverted again.
    board.reply["L0"] = nibbles(kRom1);
    QCOMPARE(cycle(), QString("0: 10-000801523ba2 unconverted th=75 tl=-10 alarm"));
    conversionEnds();
    QCOMPARE(cycle(), QString("0: 10-000801523ba2 85.0 th=75 tl=-10 alarm"));
    // Unplugged and plugged in again: powered up anew.
    board.reply["L0"] = Bytes(16, 0);
    QCOMPARE(cycle(), QString("0: absent"));
    board.reply["L0"] = nibbles(kRom0);
    QCOMPARE(cycle(), unconverted0);
    conversionEnds();
    QCOMPARE(cycle(), hot0);
    // A board that falls silent may have lost power too.
    board.reply["K"] = std::nullopt;
    cycle();
    board.reply["K"] = Bytes{1};
    QCOMPARE(cycle(), unconverted0);
    conversionEnds();
    QCOMPARE(cycle(), hot0);
}

// The caller's thread never waits for the board: its events run while a cycle waits on the line.
void TestBoardMonitor::pollsOnItsOwnThread() {
    ScriptedLink link;
    Board board;
    board.reply["K"] = std::nullopt;
    board.attach(link);
    BoardMonitor monitor(link);
    QSignalSpy cycles(&monitor, &BoardMonitor::cycleFinished);
    QSignalSpy readings(&monitor, &BoardMonitor::sensorReading);
    monitor.start();
    QVERIFY(monitor.polling());
    QCOMPARE(link.opens.size(), size_t(1)); // opened before the first cycle
    int ticksDuringCycles = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksDuringCycles += monitor.cycleRunning(); });
    tick.start();
    QTRY_VERIFY(cycles.size() >= 3);
    QVERIFY(ticksDuringCycles > 0);
    QVERIFY(readings.size() >= 6);                // both channels absent, every cycle, delivered to this thread
    QCOMPARE(monitor.commTimer().interval(), 95); // and the last 5 ms of the pause are slept on purpose
    QCOMPARE(monitor.commTimer().timerType(), Qt::PreciseTimer);
    monitor.stop();
    QVERIFY(!monitor.polling());
    QCOMPARE(monitor.thread(), QThread::currentThread());
}

// Stopping in the middle of a cycle lets it finish, with a threshold write that it has begun.
void TestBoardMonitor::stopLetsTheRunningCycleFinish() {
    ScriptedLink link;
    Board board;
    board.attach(link);
    // A slow first sensor: its scratchpad reply takes a while, and the write is confirmed meanwhile.
    link.respond([&board](const Bytes& r) -> std::optional<Bytes> {
        if (nameOf(r) == "R1")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto it = board.reply.find(nameOf(r));
        return it == board.reply.end() ? std::nullopt : it->second;
    });
    BoardMonitor monitor(link);
    QSignalSpy results(&monitor, &BoardMonitor::thresholdResult);
    monitor.start();
    QTRY_VERIFY(monitor.cycleRunning());
    monitor.requestThresholds(request(1, "30", "5"));
    monitor.stop();
    QVERIFY(!monitor.cycleRunning());
    QTRY_COMPARE(results.size(), 1);
    link.LinkGetByte();
    QVERIFY(sent(link).endsWith("S1 W1(th=1e,tl=05) S1 P1 M1 C1"));
    const int requestsAfterStop = int(link.requests.size());
    QTest::qWait(300);
    QCOMPARE(int(link.requests.size()), requestsAfterStop); // no further cycle
}

void TestBoardMonitor::linkStatusIsReportedOncePerChange() {
    ScriptedLink link;
    link.linkStatus.code = LinkStatus::Code::PermissionDenied;
    link.linkStatus.device = "/dev/ttyUSB0";
    link.linkStatus.text = "permission denied";
    BoardMonitor monitor(link);
    QSignalSpy changes(&monitor, &BoardMonitor::linkStatusChanged);
    for (int i = 0; i < 3; ++i)
        monitor.runCycle();
    QCOMPARE(changes.size(), 1);
    link.linkStatus.code = LinkStatus::Code::Up;
    link.linkStatus.text = "open";
    monitor.runCycle();
    monitor.runCycle();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().at(0).value<LinkStatus>().code, LinkStatus::Code::Up);
}

QTEST_GUILESS_MAIN(TestBoardMonitor)
#include "test_boardmonitor.moc"
