// The board's firmware through its receive side: requests and replies, 1-Wire state, bad requests, master-slave.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/boardengine.h"
#include "sim/controlinterpreter.h"
#include "sim/parmrkdecoder.h"

#include <QTest>

#include <map>

Q_DECLARE_METATYPE(es1wr::LinkMode)

using namespace es1wr;
using namespace std::chrono_literals;

namespace {
const SimTime kStart = SimTime{} + 1000s;

// Channel 0: the real DS18S20 10 4C 4D 55 00 08 00 D9 at 25.0 °C, converted; channel 1: no sensor.
struct Board {
    explicit Board(LinkMode mode = LinkMode::Auto) : engine(mode), control(engine, controls) {
        Firmware& firmware = engine.firmware();
        firmware.powerUp(kStart);
        firmware.line(0).sensor().setSerial({0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00});
        firmware.line(0).sensor().setSource(TemperatureSource::fixed(25.0), kStart);
        firmware.line(0).sensor().startConversion(kStart);
        firmware.line(1).setPresent(false, kStart);
        now = kStart + 1s;
    }

    QByteArray send(const QByteArray& request) {
        std::vector<std::uint8_t> out;
        for (char byte : request) {
            const auto value = static_cast<std::uint8_t>(byte);
            const bool ninthBit = engine.mode() == LinkMode::MasterSlave && value >= 0x80;
            const std::vector<std::uint8_t> part = engine.receive(value, ninthBit, now);
            out.insert(out.end(), part.begin(), part.end());
        }
        return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
    }

    // key=value fields of the status line
    std::map<QString, QString> status() {
        std::map<QString, QString> fields;
        const QString line = QString::fromStdString(control.execute("status", now));
        for (const QString& field : line.split(' ', Qt::SkipEmptyParts).mid(1))
            fields[field.section('=', 0, 0)] = field.section('=', 1);
        return fields;
    }

    BoardEngine engine;
    ServerControls controls;
    ControlInterpreter control;
    SimTime now;
};

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A master-slave frame to slave address: address, length, request.
QByteArray frame(int address, const QByteArray& request) {
    return QByteArray(1, static_cast<char>(address)) + QByteArray(1, static_cast<char>(request.size())) + request;
}

const QByteArray kRomNibbles = hex("00010C040D04050500000800000009 0D");
const QByteArray kReadScratchpad = hex("215700 01 0E0B 215200 09");
// 32 00 4B 0A FF FF 0C 10 A3 as nibbles, low first
const QByteArray kScratchpadNibbles = hex("0203 0000 0B04 0A00 0F0F 0F0F 0C00 0001 030A");
} // namespace

class TestSimFirmware : public QObject {
    Q_OBJECT

private slots:
    void pointToPointQueries_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("K") << QByteArray("K") << hex("01");
        QTest::newRow("V: minor digit first") << QByteArray("V") << hex("0301");
        QTest::newRow("read ROM") << hex("214C00") << kRomNibbles;
        QTest::newRow("read ROM, empty line") << hex("214C01") << QByteArray(16, '\0');
        QTest::newRow("skip ROM") << hex("215300") << hex("01");
        QTest::newRow("skip ROM, empty line") << hex("215301") << hex("00");
        QTest::newRow("match ROM") << hex("214D00") + kRomNibbles << hex("01");
        QTest::newRow("match ROM, other code") << hex("214D00") + hex("00010C040D04050500000800000009 0E") << hex("00");
        QTest::newRow("match ROM, empty line") << hex("214D01") + kRomNibbles << hex("00");
        QTest::newRow("read scratchpad") << hex("215300") + kReadScratchpad << hex("01") + kScratchpadNibbles;
        QTest::newRow("read scratchpad without ROM command") << kReadScratchpad << QByteArray(18, '\x0F');
        QTest::newRow("read scratchpad, empty line")
            << hex("215301") + hex("215701 01 0E0B 215201 09") << hex("00") + QByteArray(18, '\x0F');
        QTest::newRow("read without function command") << hex("215300 215200 03") << hex("01 0F0F 0F0F 0F0F");
        QTest::newRow("alarm, none") << hex("214100") << hex("00");
        QTest::newRow("alarm, empty line") << hex("214101") << hex("00");
        QTest::newRow("line write alone answers nothing") << hex("215700 01 0404") << QByteArray();
        QTest::newRow("two queries in one go") << QByteArray("KV") << hex("01 0301");
    }
    void pointToPointQueries() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        Board board(LinkMode::PointToPoint);
        QCOMPARE(board.send(request), reply);
    }

    void scratchpadReadContinuesUntilReset() {
        Board board;
        board.send(hex("215300 215700 01 0E0B"));
        QCOMPARE(board.send(hex("215200 04")), kScratchpadNibbles.left(8));
        QCOMPARE(board.send(hex("215200 06")), kScratchpadNibbles.mid(8) + hex("0F0F"));
        board.send(hex("215300 215700 01 0E0B"));
        QCOMPARE(board.send(hex("215200 01")), kScratchpadNibbles.left(2));
        QCOMPARE(board.send(hex("215300")), hex("01")); // a reset ends the read
        QCOMPARE(board.send(hex("215200 01")), hex("0F0F"));
    }

    void conversionOverTheLine() {
        Board board;
        board.engine.firmware().line(0).sensor().setSource(TemperatureSource::fixed(-25.0), board.now);
        QCOMPARE(board.send(hex("214D00") + kRomNibbles + hex("215700 01 0404")), hex("01"));
        QCOMPARE(board.send(hex("215200 01")), hex("0000")); // read slots give 0 while converting
        board.send(hex("215300") + kReadScratchpad);
        board.now += 749ms;
        QCOMPARE(board.send(hex("215300") + kReadScratchpad).mid(1, 4), hex("0203 0000")); // still 25.0
        board.now += 1ms;
        QCOMPARE(board.send(hex("215300") + kReadScratchpad).mid(1, 4), hex("0E0C 0F0F")); // -25.0 = FFCE
        // The poll cycle's alarm query sees the new reading against TL 10.
        QCOMPARE(board.send(hex("214100")), hex("01"));
    }

    void thresholdsReachEeprom() {
        Board board;
        // The program's threshold write: skip ROM, write scratchpad TH 30 TL -10, skip ROM, copy scratchpad.
        board.send(hex("215300") + hex("215700 03 0E04 0E01 060F"));
        QCOMPARE(board.send(hex("215300") + kReadScratchpad).mid(5, 4), hex("0E01 060F"));
        QCOMPARE(board.status()["ch0.eeprom.th"], "75");
        board.send(hex("215300") + hex("215700 01 0804"));
        board.now += 10ms;
        std::map<QString, QString> status = board.status();
        QCOMPARE(status["ch0.eeprom.th"], "30");
        QCOMPARE(status["ch0.eeprom.tl"], "-10");

        // Recall E² brings EEPROM back over a changed scratchpad; so does unplugging and plugging in.
        board.send(hex("215300") + hex("215700 03 0E04 0000 0000"));
        board.send(hex("215300") + hex("215700 01 080B"));
        QCOMPARE(board.send(hex("215300") + kReadScratchpad).mid(5, 4), hex("0E01 060F"));
        board.send(hex("215300") + hex("215700 03 0E04 0000 0000"));
        QCOMPARE(board.control.execute("present 0 0", board.now), "ok present 0 0");
        QCOMPARE(board.control.execute("present 0 1", board.now), "ok present 0 1");
        // Powered up again: 85.0 °C, thresholds from EEPROM.
        QCOMPARE(board.send(hex("215300") + kReadScratchpad), hex("01 0A0A 0000 0E01 060F 0F0F 0F0F 0C00 0001 0D00"));
    }

    // A DS18B20's Write Scratchpad takes TH, TL and the configuration byte; one that ends after TL (at the next
    // reset, or a read in its place) leaves the configuration, and so the resolution of the next conversion, spoilt.
    // What was written is what Copy Scratchpad keeps over a power cycle.
    void configurationOfADs18b20_data() {
        QTest::addColumn<QByteArray>("write"); // after a skip ROM
        QTest::addColumn<QByteArray>("end");   // what ends the write
        QTest::addColumn<int>("configuration");
        QTest::addColumn<int>("converted"); // the temperature register after a conversion at 25.3 °C
        // 25.3 °C: 404.8 sixteenths, 405 at 12 bits, 404 at 10, 400 at 9.
        QTest::newRow("TH TL and 10 bits") << hex("215700 04 0E04 0E01 060F 0F03") << hex("215300") << 0x3F << 404;
        QTest::newRow("TH TL and 12 bits") << hex("215700 04 0E04 0E01 060F 0F07") << hex("215300") << 0x7F << 405;
        QTest::newRow("only the resolution bits count")
            << hex("215700 04 0E04 0E01 060F 0000") << hex("215300") << 0x1F << 400;
        QTest::newRow("TH TL, then a reset") << hex("215700 03 0E04 0E01 060F") << hex("215300") << 0x00 << 400;
        QTest::newRow("TH TL, then a read") << hex("215700 03 0E04 0E01 060F") << hex("215200 01") << 0x00 << 400;
    }
    void configurationOfADs18b20() {
        QFETCH(QByteArray, write);
        QFETCH(QByteArray, end);
        QFETCH(int, configuration);
        QFETCH(int, converted);
        Board board;
        QVERIFY(board.control.execute("family 0 28", board.now).starts_with("ok family 0 28"));
        board.engine.firmware().line(0).sensor().setSource(TemperatureSource::fixed(25.3), board.now);
        const auto pad = [&] {
            const QByteArray r = board.send(hex("215300") + kReadScratchpad);
            std::vector<int> bytes;
            for (int k = 0; k < 9; ++k)
                bytes.push_back(r[1 + 2 * k] | r[2 + 2 * k] << 4);
            return bytes;
        };
        QCOMPARE(pad()[4], 0x7F); // as it leaves the factory
        board.send(hex("215300") + write);
        board.send(end);
        std::vector<int> got = pad();
        QCOMPARE(got[2], 0x1E); // TH 30 and TL -10 are taken either way
        QCOMPARE(got[3], 0xF6);
        QCOMPARE(got[4], configuration);
        board.send(hex("215300 215700 01 0404")); // Convert T
        board.now += 750ms;
        got = pad();
        QCOMPARE(got[0] | got[1] << 8, converted);
        // Copied, then powered up again: the EEPROM gives back what was written.
        board.send(hex("215300 215700 01 0804"));
        board.now += 10ms;
        QVERIFY(board.control.execute("powercycle 0", board.now).starts_with("ok"));
        QCOMPARE(pad()[4], configuration);
    }

    // Garbage is dropped without a reply and the next good request is answered, in both link modes.
    void badRequestThenGoodOne_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("unknown line letter") << hex("215100");
        QTest::newRow("two ! in a row") << hex("2121");
        QTest::newRow("channel 2") << hex("215302");
        QTest::newRow("nibble above 15") << hex("214D00 0001 10");
        QTest::newRow("write count 0") << hex("215700 00");
        QTest::newRow("read count too big") << hex("215200 21");
        QTest::newRow("write cut short by !") << hex("215700 02 0E0B 21");
        QTest::newRow("stray byte") << hex("7F");
        QTest::newRow("lowercase k") << QByteArray("k");
        QTest::newRow("line command without channel") << hex("2141");
    }
    void badRequestThenGoodOne() {
        QFETCH(QByteArray, bad);
        Board pointToPoint(LinkMode::PointToPoint);
        QCOMPARE(pointToPoint.send(bad + "K"), hex("01"));
        QCOMPARE(pointToPoint.send(bad + hex("215300") + kReadScratchpad), hex("01") + kScratchpadNibbles);

        Board masterSlave;
        masterSlave.send(frame(0x80, "K"));                      // leaves a reply pending
        QCOMPARE(masterSlave.send(frame(0x80, bad)), hex("01")); // the pending reply, but no acknowledgement
        QCOMPARE(masterSlave.send(hex("80")), QByteArray());     // and nothing pending after it
        QCOMPARE(masterSlave.send(frame(0x80, hex("215300") + kReadScratchpad)), hex("06"));
        QCOMPARE(masterSlave.send(hex("80")), hex("01") + kScratchpadNibbles);
    }

    void badCommandCarriesNothingOut() {
        // The copy comes first in the frame; the bad command after it must stop the whole request.
        Board board;
        board.send(frame(0x80, hex("215300") + hex("215700 03 0E04 0000 0000")));
        QCOMPARE(board.send(frame(0x80, hex("215300") + hex("215700 01 0804") + hex("215109"))), hex("01")); // no 06
        board.now += 1s;
        QCOMPARE(board.status()["ch0.eeprom.th"], "75");
    }

    void masterSlaveExchange() {
        Board board;
        QCOMPARE(board.send(frame(0x80, "K")), hex("06"));
        QCOMPARE(board.send(hex("80")), hex("01"));
        QCOMPARE(board.send(hex("80")), QByteArray()); // a reply is sent once
        // A frame whose length ends in the middle of a command is not carried out.
        QCOMPARE(board.send(frame(0x80, "K!S")), QByteArray());
        QCOMPARE(board.send(hex("80")), QByteArray());
        // A one-way command: acknowledged, nothing pending.
        QCOMPARE(board.send(frame(0x80, hex("215300 215700 01 0404"))), hex("06"));
        QCOMPARE(board.send(hex("80")), hex("01"));
        QCOMPARE(board.send(frame(0x80, hex("215700 01 0404"))), hex("06"));
        QCOMPARE(board.send(hex("80")), QByteArray());
        // A new request replaces a reply nobody collected.
        board.send(frame(0x80, "K"));
        QCOMPARE(board.send(frame(0x80, "V")), hex("01 06"));
        QCOMPARE(board.send(hex("80")), hex("0301"));
    }

    void masterSlaveAddressing_data() {
        QTest::addColumn<LinkMode>("mode");
        QTest::newRow("pseudo-terminal") << LinkMode::Auto;
        QTest::newRow("ninth bit") << LinkMode::MasterSlave;
    }
    void masterSlaveAddressing() {
        QFETCH(LinkMode, mode);
        Board board(mode);
        QCOMPARE(board.control.execute("address 133", board.now), "ok address 133");
        QCOMPARE(board.send(frame(0x80, "K")), QByteArray());
        QCOMPARE(board.send(hex("80")), QByteArray());
        QCOMPARE(board.send(hex("85")), QByteArray()); // nothing pending for us
        // Another slave's request is skipped by its length, even where its bytes look like requests.
        QCOMPARE(board.send(frame(0x86, "KVK") + "K"), QByteArray(mode == LinkMode::Auto ? "\x01" : ""));
        QCOMPARE(board.send(frame(0x85, "K")), hex("06"));
        QCOMPARE(board.send(hex("85")), hex("01"));
        // An address byte in the middle of a request abandons it.
        QCOMPARE(board.send(hex("85 0A 2157") + frame(0x85, "V")), hex("06"));
        QCOMPARE(board.send(hex("85")), hex("0301"));
        // A frame that ends before its length is up gets nothing.
        QCOMPARE(board.send(hex("85 03 2153") + hex("85")), QByteArray());
        // A bad command is not excused by a good one starting right after it: "!" then "K".
        QCOMPARE(board.send(frame(0x85, "!K")), QByteArray());
        QCOMPARE(board.send(hex("85")), QByteArray());
    }

    void masterSlaveLineIgnoresPlainBytes() {
        Board board(LinkMode::MasterSlave);
        QCOMPARE(board.send("K"), QByteArray());
        QCOMPARE(board.send(frame(0x80, "K")), hex("06"));
    }

    void pseudoTerminalServesBothModes() {
        Board board;
        QCOMPARE(board.send("K"), hex("01"));
        // Switched to master-slave with half a request sent: the address wins, the half request is gone.
        QCOMPARE(board.send(hex("2153") + frame(0x80, "V") + hex("00")), hex("06"));
        QCOMPARE(board.send("K"), hex("01")); // point to point between two frames
        QCOMPARE(board.send(hex("80")), hex("0301"));
        // After the address alone the board waits for a length byte; a silence lets the front end give up.
        QVERIFY(board.engine.midFrame());
        board.engine.abandonRequest();
        QCOMPARE(board.send("K"), hex("01"));
    }

    void controlCommandsChangeTheBoard() {
        Board board;
        auto run = [&board](const char* command) { return board.control.execute(command, board.now); };
        QCOMPARE(run("k 2"), "ok k 2");
        QCOMPARE(run("release 2.7"), "ok release 2.7");
        QCOMPARE(board.send("KV"), hex("02 0702"));
        QCOMPARE(run("silent 1"), "ok silent 1");
        QCOMPARE(board.send("K" + frame(0x80, "K") + hex("80")), QByteArray());
        QCOMPARE(run("silent 0"), "ok silent 0");
        QCOMPARE(run("drop-reply"), "ok drop-reply");
        QCOMPARE(board.send("KK"), hex("02"));
        QCOMPARE(run("present 1 1"), "ok present 1 1");
        QCOMPARE(board.send(hex("215301") + hex("215701 01 0E0B 215201 09")).mid(1, 4), hex("0A0A 0000"));
        QCOMPARE(run("alarm 0 on"), "ok alarm 0 on");
        QCOMPARE(board.send(hex("214100")), hex("01"));
        QCOMPARE(run("eeprom 1 40 -3"), "ok eeprom 1 40 -3");
        QCOMPARE(run("powercycle 1"), "ok powercycle 1");
        QCOMPARE(board.send(hex("215301") + hex("215701 01 0E0B 215201 09")).mid(5, 4), hex("0802 0D0F"));
        QCOMPARE(run("rom 0 1CB801000000").substr(0, 3), "ok ");
        QCOMPARE(board.send(hex("214C00")).left(6), hex("0001 0C01 080B"));
        const std::map<QString, QString> status = board.status();
        QCOMPARE(status.at("ch1.present"), "1");
        QCOMPARE(status.at("ch0.alarm.mode"), "on");
        QCOMPARE(status.at("ch0.reading"), "25.00");
    }

    void badControlCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("unknown") << "frobnicate";
        QTest::newRow("channel 2") << "present 2 1";
        QTest::newRow("temperature not a number") << "temp 0 warm";
        QTest::newRow("temperature out of range") << "temp 0 200";
        QTest::newRow("alarm word") << "alarm 0 maybe";
        QTest::newRow("address below 128") << "address 127";
        QTest::newRow("threshold out of range") << "eeprom 0 128 0";
        QTest::newRow("release without dot") << "release 13";
        QTest::newRow("noise byte not hex") << "noise-bytes 4G";
        QTest::newRow("empty") << "  ";
    }
    void badControlCommands() {
        QFETCH(QString, command);
        Board board;
        const std::map<QString, QString> before = board.status();
        QVERIFY(board.control.execute(command.toStdString(), board.now).starts_with("error "));
        QVERIFY(board.status() == before);
    }

    void parmrkDecoding_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("ninthBits");
        QTest::newRow("plain") << hex("4B21") << hex("4B21") << hex("0000");
        QTest::newRow("data 0xFF") << hex("FFFF 4B") << hex("FF4B") << hex("0000");
        QTest::newRow("address") << hex("FF0080 01 4B") << hex("80014B") << hex("010000");
        QTest::newRow("address 0xFF") << hex("FF00FF 01") << hex("FF01") << hex("0100");
        QTest::newRow("break dropped") << hex("FF0000 4B") << hex("4B") << hex("00");
    }
    void parmrkDecoding() {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, ninthBits);
        ParmrkDecoder decoder;
        QByteArray gotBytes;
        QByteArray gotBits;
        for (char byte : received)
            decoder.feed(static_cast<std::uint8_t>(byte), [&](std::uint8_t value, bool ninthBit) {
                gotBytes.append(static_cast<char>(value));
                gotBits.append(ninthBit ? '\1' : '\0');
            });
        QCOMPARE(gotBytes, bytes);
        QCOMPARE(gotBits, ninthBits);
    }
};

QTEST_GUILESS_MAIN(TestSimFirmware)
#include "test_sim_firmware.moc"
