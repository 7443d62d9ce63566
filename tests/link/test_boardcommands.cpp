// The board's commands, byte for byte: each request's bytes and the typed values its reply bytes decode to.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/boardcommands.h"

#include <QtTest>

#include <array>
#include <functional>
#include <span>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)
using Make = std::function<BoardRequest()>;
Q_DECLARE_METATYPE(Make)
// Checks the values decoded from the reply positions of the transfer buffer and whether the reply came whole.
using Check = std::function<void(std::span<const uint8_t>, bool)>;
Q_DECLARE_METATYPE(Check)

class TestBoardCommands : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void replies_data();
    void replies();
    void temperatureByFamily_data();
    void temperatureByFamily();
};

void TestBoardCommands::requests_data() {
    QTest::addColumn<Make>("make");
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<int>("replyLength"); // 0: one-way
    const RomCode rom{{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x5F}};

    QTest::newRow("CheckBoard") << Make([] { return BoardCommands::checkBoard(); }) << Bytes{'K'} << 1;
    QTest::newRow("ReadFwRelease") << Make([] { return BoardCommands::readFwRelease(); }) << Bytes{'V'} << 2;
    QTest::newRow("ReadRomCode 1") << Make([] { return BoardCommands::readRomCode(1); }) << Bytes{0x21, 0x4C, 0x01}
                                   << 16;
    QTest::newRow("SkipRom 0") << Make([] { return BoardCommands::skipRom(0); }) << Bytes{0x21, 0x53, 0x00} << 1;
    // Family code 0x10 leads the nibble run with 00 01.
    QTest::newRow("MatchRom 0") << Make([rom] {
        return BoardCommands::matchRom(0, rom);
    }) << Bytes{0x21, 0x4D, 0x00, 0x0, 0x1, 0x2, 0xA, 0xB, 0x3, 0x2, 0x5, 0x1, 0x0, 0x8, 0x0, 0x0, 0x0, 0xF, 0x5}
                                << 1;
    QTest::newRow("ReadScratchpad 1") << Make([] { return BoardCommands::readScratchpad(1); })
                                      << Bytes{0x21, 0x57, 0x01, 0x01, 0x0E, 0x0B, 0x21, 0x52, 0x01, 0x09} << 18;
    QTest::newRow("ReadAlarm 1") << Make([] { return BoardCommands::readAlarm(1); }) << Bytes{0x21, 0x41, 0x01} << 1;
    // TH 75 (0x4B) and TL -10 (0xF6): TH goes first, TL (two's complement) after it.
    QTest::newRow("WriteThresholds 0") << Make([] {
        return BoardCommands::writeThresholds(0, Thresholds{75, -10});
    }) << Bytes{0x21, 0x57, 0x00, 0x03, 0x0E, 0x04, 0x0B, 0x04, 0x06, 0x0F}
                                       << 0;
    // A DS18B20-family sensor's Write Scratchpad carries its configuration byte after TL, in the same run: 0x7F
    // (12 bits) and 0x1F (9 bits).
    QTest::newRow("WriteThresholds with configuration 7f") << Make([] {
        return BoardCommands::writeThresholds(1, Thresholds{75, -10}, 0x7F);
    }) << Bytes{0x21, 0x57, 0x01, 0x04, 0x0E, 0x04, 0x0B, 0x04, 0x06, 0x0F, 0x0F, 0x07}
                                                           << 0;
    QTest::newRow("WriteThresholds with configuration 1f") << Make([] {
        return BoardCommands::writeThresholds(0, Thresholds{-55, 125}, 0x1F);
    }) << Bytes{0x21, 0x57, 0x00, 0x04, 0x0E, 0x04, 0x09, 0x0C, 0x0D, 0x07, 0x0F, 0x01}
                                                           << 0;
    QTest::newRow("CopyScratchpad 1") << Make([] { return BoardCommands::copyScratchpad(1); })
                                      << Bytes{0x21, 0x57, 0x01, 0x01, 0x08, 0x04} << 0;
    QTest::newRow("StartConversion 0") << Make([] { return BoardCommands::startConversion(0); })
                                       << Bytes{0x21, 0x57, 0x00, 0x01, 0x04, 0x04} << 0;
}

// Each command's bytes, and how many reply bytes it waits for (0: a one-way line write).
void TestBoardCommands::requests() {
    QFETCH(Make, make);
    QFETCH(Bytes, request);
    QFETCH(int, replyLength);
    const BoardRequest r = make();
    QCOMPARE(r.bytes, request);
    QCOMPARE(r.replyLength, replyLength);
}

void TestBoardCommands::replies_data() {
    QTest::addColumn<Bytes>("reply"); // what arrived; a reply is whole when it has as many bytes as were wanted
    QTest::addColumn<int>("wanted");
    QTest::addColumn<Check>("check");
    using C = BoardCommands;
    const Bytes romNibbles{0x0, 0x1, 0xD, 0x4, 0xA, 0x2, 0x1, 0x6, 0x1, 0x0, 0x8, 0x0, 0x0, 0x0, 0x3, 0x4};
    const RomCode rom{{0x10, 0x4D, 0x2A, 0x61, 0x01, 0x08, 0x00, 0x43}};
    // 25.0 °C, TH 75, TL -10, CRC right.
    const Bytes pad{0x2, 0x3, 0x0, 0x0, 0xB, 0x4, 0x6, 0xF, 0xF, 0xF, 0xF, 0xF, 0xC, 0x0, 0x0, 0x1, 0x4, 0x2};
    Bytes spoilt = pad;
    spoilt[1] = 0x4; // 0x42 instead of 0x32: the CRC no longer fits

    QTest::newRow("K answers 1") << Bytes{1} << 1
                                 << Check([](auto r, bool whole) { QCOMPARE(C::boardAnswer(r, whole), uint8_t(1)); });
    QTest::newRow("K silent") << Bytes{} << 1 << Check([](auto r, bool whole) { QVERIFY(!C::boardAnswer(r, whole)); });
    // V answers the units, then the tens.
    QTest::newRow("release 1.3") << Bytes{3, 1} << 2 << Check([](auto r, bool whole) {
        QCOMPARE(C::release(r, whole), (FirmwareRelease{3, 1}));
    });
    QTest::newRow("release cut short") << Bytes{3} << 2
                                       << Check([](auto r, bool whole) { QVERIFY(!C::release(r, whole)); });
    QTest::newRow("ROM code") << romNibbles << 16 << Check([rom](auto r, bool whole) {
        const auto code = C::romCode(r, whole);
        QVERIFY(code.complete);
        QCOMPARE(code.value, rom);
        QCOMPARE(code.value.name(), QString("10-000801612a4d"));
    });
    // Cut short, the value still holds what arrived (and what the buffer held after it): incomplete, never a code.
    QTest::newRow("ROM code cut short") << Bytes(romNibbles.begin(), romNibbles.begin() + 15) << 16
                                        << Check([](auto r, bool whole) {
                                               const auto code = C::romCode(r, whole);
                                               QVERIFY(!code.complete);
                                               QCOMPARE(code.value.bytes[0], uint8_t(0x10));
                                           });
    // The first byte of a nibble pair goes in whole, the second only as the high nibble.
    QTest::newRow("nibble pairs 0A 01, 03 21, 12 01")
        << Bytes{0x0A, 0x01, 0x03, 0x21, 0x12, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << 16
        << Check([](auto r, bool whole) {
               const auto code = C::romCode(r, whole);
               QCOMPARE(code.value.bytes[0], uint8_t(0x1A));
               QCOMPARE(code.value.bytes[1], uint8_t(0x13));
               QCOMPARE(code.value.bytes[2], uint8_t(0x12));
           });
    QTest::newRow("scratchpad") << pad << 18 << Check([](auto r, bool whole) {
        const auto s = C::scratchpad(r, whole);
        QVERIFY(s.complete);
        QCOMPARE(s.value.temperatureHalfDegrees(), int16_t(50));
        QCOMPARE(int(s.value.th()), 75);
        QCOMPARE(int(s.value.tl()), -10);
        QVERIFY(s.value.crcOk());
    });
    QTest::newRow("scratchpad spoilt") << spoilt << 18 << Check([](auto r, bool whole) {
        const auto s = C::scratchpad(r, whole);
        QVERIFY(s.complete);
        QVERIFY(!s.value.crcOk());
    });
    QTest::newRow("scratchpad cut short")
        << Bytes(pad.begin(), pad.begin() + 17) << 18
        << Check([](auto r, bool whole) { QVERIFY(!C::scratchpad(r, whole).complete); });
    // The reset's answer is the presence pulse: only 1 is a sensor that answered.
    QTest::newRow("presence 1") << Bytes{1} << 1 << Check([](auto r, bool whole) { QVERIFY(C::presence(r, whole)); });
    QTest::newRow("presence 0") << Bytes{0} << 1 << Check([](auto r, bool whole) { QVERIFY(!C::presence(r, whole)); });
    QTest::newRow("presence 2") << Bytes{2} << 1 << Check([](auto r, bool whole) { QVERIFY(!C::presence(r, whole)); });
    QTest::newRow("presence silent") << Bytes{} << 1
                                     << Check([](auto r, bool whole) { QVERIFY(!C::presence(r, whole)); });
    QTest::newRow("alarm 1 is on") << Bytes{1} << 1
                                   << Check([](auto r, bool whole) { QCOMPARE(C::alarm(r, whole), true); });
    QTest::newRow("alarm 0 is off") << Bytes{0} << 1
                                    << Check([](auto r, bool whole) { QCOMPARE(C::alarm(r, whole), false); });
    QTest::newRow("alarm 2 is no answer")
        << Bytes{2} << 1 << Check([](auto r, bool whole) { QVERIFY(!C::alarm(r, whole)); });
    QTest::newRow("alarm silent") << Bytes{} << 1 << Check([](auto r, bool whole) { QVERIFY(!C::alarm(r, whole)); });
}

// The typed values decoded from the reply positions of a transfer buffer that held 0xEE before the reply came.
void TestBoardCommands::replies() {
    QFETCH(Bytes, reply);
    QFETCH(int, wanted);
    QFETCH(Check, check);
    std::array<uint8_t, 255> buffer;
    buffer.fill(0xEE);
    std::copy(reply.begin(), reply.end(), buffer.begin());
    check(buffer, int(reply.size()) == wanted);
}

// The scratchpad's temperature by the family code of the sensor's ROM code: sixteenths, and the step its
// resolution gives (-1: no temperature).
void TestBoardCommands::temperatureByFamily_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<Bytes>("pad"); // bytes 0..7; the CRC plays no part here
    QTest::addColumn<int>("sixteenths");
    QTest::addColumn<int>("step");

    // DS18S20: half degrees, and the counts that give sixteenths (COUNT_PER_C 0x10).
    QTest::newRow("DS18S20 25.0") << 0x10 << Bytes{0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << 400 << 1;
    QTest::newRow("DS18S20 28.375") << 0x10 << Bytes{0x39, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x06, 0x10} << 454 << 1;
    QTest::newRow("DS18S20 -0.5") << 0x10 << Bytes{0xFF, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x04, 0x10} << -8 << 1;
    QTest::newRow("DS18S20 counts not valid: half degrees")
        << 0x10 << Bytes{0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x0F} << 400 << 8;
    QTest::newRow("DS18S20 -55.0") << 0x10 << Bytes{0x92, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << -880 << 1;
    QTest::newRow("DS18S20 +125.0") << 0x10 << Bytes{0xFA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << 2000 << 1;
    QTest::newRow("DS18S20 FF 7F") << 0x10 << Bytes{0xFF, 0x7F, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("DS18S20 00 80") << 0x10 << Bytes{0x00, 0x80, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("DS18S20 125.5") << 0x10 << Bytes{0xFB, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << -1 << 0;
    // DS18B20: sixteenths, at the resolution of configuration bits 6..5; the reserved bytes 6-7 read 0C 10, which
    // a DS18S20's formula would take for counts (25 °C read as 200.0).
    QTest::newRow("DS18B20 25.0, 12 bits") << 0x28 << Bytes{0x90, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 400 << 1;
    QTest::newRow("DS18B20 25.0625, 12 bits")
        << 0x28 << Bytes{0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 401 << 1;
    QTest::newRow("DS18B20 11 bits") << 0x28 << Bytes{0x93, 0x01, 0x4B, 0x46, 0x5F, 0xFF, 0x0C, 0x10} << 402 << 2;
    QTest::newRow("DS18B20 10 bits") << 0x28 << Bytes{0x97, 0x01, 0x4B, 0x46, 0x3F, 0xFF, 0x0C, 0x10} << 404 << 4;
    QTest::newRow("DS18B20 9 bits") << 0x28 << Bytes{0x97, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x0C, 0x10} << 400 << 8;
    QTest::newRow("DS18B20 -10.125, 12 bits")
        << 0x28 << Bytes{0x5E, 0xFF, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -162 << 1;
    QTest::newRow("DS18B20 -10.125, 9 bits")
        << 0x28 << Bytes{0x5E, 0xFF, 0x4B, 0x46, 0x1F, 0xFF, 0x0C, 0x10} << -168 << 8;
    QTest::newRow("DS18B20 power-up 85.0")
        << 0x28 << Bytes{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 1360 << 1;
    QTest::newRow("DS18B20 +125.0") << 0x28 << Bytes{0xD0, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 2000 << 1;
    QTest::newRow("DS18B20 -55.0") << 0x28 << Bytes{0x90, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -880 << 1;
    QTest::newRow("DS18B20 +125.0625") << 0x28 << Bytes{0xD1, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("DS18B20 -55.0625") << 0x28 << Bytes{0x8F, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("DS18B20 FF 7F") << 0x28 << Bytes{0xFF, 0x7F, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("DS1822 25.0") << 0x22 << Bytes{0x90, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 400 << 1;
    QTest::newRow("DS1825 25.0") << 0x3B << Bytes{0x90, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << 400 << 1;
    // Any other family: no temperature, whatever its bytes say.
    QTest::newRow("family 3a") << 0x3A << Bytes{0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10} << -1 << 0;
    QTest::newRow("family 01") << 0x01 << Bytes{0x90, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10} << -1 << 0;
}

void TestBoardCommands::temperatureByFamily() {
    QFETCH(int, family);
    QFETCH(Bytes, pad);
    QFETCH(int, sixteenths);
    QFETCH(int, step);
    Scratchpad s;
    std::copy(pad.begin(), pad.end(), s.bytes.begin());
    const RomCode rom{{uint8_t(family), 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0x00}};
    const std::optional<Temperature> t = s.temperature(rom.thermometer());
    if (step == 0) {
        QVERIFY2(!t, t ? qPrintable(QString::number(t->celsius())) : "");
        return;
    }
    QVERIFY(t);
    QCOMPARE(t->sixteenths, sixteenths);
    QCOMPARE(t->step, step);
}

QTEST_GUILESS_MAIN(TestBoardCommands)
#include "test_boardcommands.moc"
