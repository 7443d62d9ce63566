// One board's cycle as steps on a scripted line: the exchanges in their designed order, byte for byte, and the least
// time the cycle asks between them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/crc8.h"
#include "link/linktransport.h"
#include "monitor/boardcycle.h"
#include "scriptedlink.h"

#include <QtTest>

#include <map>

#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

const Bytes kRom0{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};

Bytes pad(int8_t th, int8_t tl) {
    Bytes s{0x31, 0x00, uint8_t(th), uint8_t(tl), 0xFF, 0xFF, 0x0C, 0x10};
    s.push_back(crc8(s));
    return ScriptedLink::nibbles(s);
}

// A short name for a step: "F" FlushRx, "poll" the address alone, else the request ("K", "L0", "R0").
QString name(const LinkStep& s) {
    if (s.kind == LinkStep::Kind::FlushRx)
        return "F";
    if (s.kind == LinkStep::Kind::Poll)
        return "poll";
    if (s.bytes.size() < 3)
        return QString(QChar(s.bytes[0]));
    const QString channel = QString::number(s.bytes[2]);
    if (s.bytes[1] != 'W')
        return QString(QChar(s.bytes[1])) + channel;
    // A line write by its function command: Read Scratchpad, Write Scratchpad, Copy Scratchpad, Convert T.
    const std::map<int, QString> functions{{0xBE, "R"}, {0x4E, "W"}, {0x48, "P"}, {0x44, "C"}};
    return functions.at(s.bytes[4] | s.bytes[5] << 4) + channel;
}

struct Ran {
    LinkStep step;
    Clock::time_point started;
    Clock::time_point ended;
};

// Runs the cycle's steps one by one as the line's scheduler does, each no sooner than it asks.
std::vector<Ran> drive(BoardCycle& cycle, BoardCycle::Line& line, LinkTransport& transport, const LinkSettings& s) {
    std::vector<Ran> ran;
    transport.setSettings(s);
    cycle.begin(line, s, "/dev/ttyS0");
    while (cycle.running()) {
        Ran r{cycle.step(), {}, {}};
        std::this_thread::sleep_until(r.step.notBefore);
        r.started = Clock::now();
        const bool ok = transport.run(r.step);
        r.ended = Clock::now();
        ran.push_back(r);
        cycle.done(ok, transport.reply(255), r.ended);
    }
    return ran;
}

} // namespace

class TestBoardCycle : public QObject {
    Q_OBJECT
private slots:
    void stepsInTheirDesignedOrder_data();
    void stepsInTheirDesignedOrder();
};

void TestBoardCycle::stepsInTheirDesignedOrder_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("point to point") << 0;
    QTest::newRow("master-slave") << 1;
}

// A board with a sensor on channel 0 and none on channel 1, and a threshold write pending for channel 0: the write
// goes after the channel's reads and before its conversion, and in master-slave mode each query's poll comes no
// sooner than 10 ms after its acknowledgement.
void TestBoardCycle::stepsInTheirDesignedOrder() {
    QFETCH(int, mode);
    ScriptedLink link;
    const std::map<QString, Bytes> replies{{"K", {1}},           {"V", {3, 1}}, {"L0", ScriptedLink::nibbles(kRom0)},
                                           {"L1", Bytes(16, 0)}, {"S0", {1}},   {"W0", pad(75, -10)},
                                           {"A0", {0}},          {"M0", {1}}};
    link.respond([&replies](const Bytes& r) -> std::optional<Bytes> {
        if (r.size() >= 8 && r[1] == 'W' && r[7] == 'R') // Read Scratchpad
            return replies.at("W0");
        if (r.size() >= 3 && r[1] == 'W')
            return Bytes{};
        const QString n = r.size() < 3 ? QString(QChar(r[0])) : QString(QChar(r[1])) + QString::number(r[2]);
        const auto it = replies.find(n);
        return it == replies.end() ? std::nullopt : std::optional<Bytes>(it->second);
    });
    LinkTransport transport(link);
    QTemporaryDir state;
    BoardCycle::Line line;
    line.copyLimit = std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies"));
    line.conversionTime = std::chrono::milliseconds(0);
    BoardCycle board;
    LinkSettings s;
    s.mode = static_cast<LinkSettings::Mode>(mode);
    s.slaveAddress = 140;
    drive(board, line, transport, s); // sees the sensor: the write below is confirmed on it
    ThresholdRequest request;
    request.channel = 0;
    request.thresholds = {30, 5};
    request.basedOn = line.sequence;
    board.request(request);
    const std::vector<Ran> ran = drive(board, line, transport, s);

    QStringList names;
    for (const Ran& r : ran)
        if (r.step.kind != LinkStep::Kind::Poll)
            names << name(r.step);
    QCOMPARE(names.join(' '), QString("F K V L0 S0 R0 A0 S0 W0 S0 P0 M0 C0 L1"));
    const CycleResult result = board.take();
    QVERIFY(result.readings[0] && result.readings[0]->present);
    QVERIFY(result.readings[1] && !result.readings[1]->present);
    for (size_t i = 1; i < ran.size(); ++i) {
        const Ran& r = ran[i];
        QVERIFY(r.started >= ran[i - 1].ended);
        if (mode == 0) {
            QVERIFY(r.step.kind != LinkStep::Kind::Request && r.step.kind != LinkStep::Kind::Poll);
            QVERIFY(r.step.notBefore <= ran[i - 1].ended);
            continue;
        }
        // Every query is its request, then a poll for as many bytes as it wants, 10 ms after the acknowledgement.
        QVERIFY(r.step.kind != LinkStep::Kind::Query && r.step.kind != LinkStep::Kind::Send);
        if (r.step.kind == LinkStep::Kind::Poll) {
            QCOMPARE(ran[i - 1].step.kind, LinkStep::Kind::Request);
            QCOMPARE(r.step.notBefore, ran[i - 1].ended + BoardCycle::kAckWait);
            QVERIFY(r.started - ran[i - 1].ended >= BoardCycle::kAckWait);
        } else {
            QVERIFY(r.step.notBefore <= ran[i - 1].ended);
        }
    }
    QCOMPARE(
        int(std::count_if(ran.begin(), ran.end(), [](const Ran& r) { return r.step.kind == LinkStep::Kind::Poll; })),
        mode == 0 ? 0 : 10); // K V L0 S0 R0 A0 S0 S0 M0 L1
}

QTEST_GUILESS_MAIN(TestBoardCycle)
#include "test_boardcycle.moc"
