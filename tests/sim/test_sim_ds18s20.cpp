// The DS18S20 model: CRC-8, ROM code, scratchpad layout, conversion timing, EEPROM and the alarm rule.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/crc8.h"
#include "sim/ds18s20.h"

#include <QTest>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {
// Tests the sensor model against known byte patterns and exact time limits. Nothing sleeps: each
// timed call is told what time it is, and the tests move that time forward to just before and just
// after a conversion or an EEPROM copy ends. Most of the state is observed through the nine
// scratchpad bytes, where a started conversion or a recalled threshold shows up. The CRC, the
// temperature encoding and the alarm rule are also checked alone, as plain functions without a
// sensor.
const SimTime kStart = SimTime{} + 1000s;

// Turns ROM codes and scratchpads into a QByteArray, so they can be compared with a hex string and
// a mismatch is printed as bytes.
QByteArray bytes(const auto& container) {
    QByteArray array;
    for (std::uint8_t byte : container)
        array.append(static_cast<char>(byte));
    return array;
}

// The six serial bytes are in ROM order, without the family code and CRC; 75 and 10 are the TH and
// TL in EEPROM. The sensor is powered up but has converted nothing, so its scratchpad does not
// show the given temperature yet.
Ds18s20 sensorAt(double celsius) {
    Ds18s20 sensor({0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00}, 75, 10, TemperatureSource::fixed(celsius));
    sensor.powerUp(kStart);
    return sensor;
}

double celsiusOf(const Ds18s20::Scratchpad& pad) {
    // Low byte first, in half degrees. The cast to 16 bits restores the sign: FF FF becomes -1 and
    // so -0.5, where the plain int 65535 would give 32767.5.
    return static_cast<std::int16_t>(pad[0] | (pad[1] << 8)) / 2.0;
}
} // namespace

class TestSimDs18s20 : public QObject {
    Q_OBJECT

private slots:
    void crc8_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        QTest::newRow("Maxim AN27") << QByteArray::fromHex("021CB801000000") << 0xA2;
        QTest::newRow("a real DS18S20") << QByteArray::fromHex("104C4D55000800") << 0xD9;
        // A CRC-8 of this kind run over data followed by its own CRC gives 0; the ROM and
        // scratchpad tests below rely on this.
        QTest::newRow("with its own CRC") << QByteArray::fromHex("104C4D55000800D9") << 0x00;
        QTest::newRow("empty") << QByteArray() << 0x00;
    }
    void crc8() {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
        // Passes pointer and length, so zero bytes in the data are counted like any others.
        QCOMPARE(dallasCrc8(std::span(first, static_cast<std::size_t>(data.size()))), crc);
    }

    void romCodeCarriesFamilyAndCrc() {
        Ds18s20 sensor = sensorAt(20.0);
        QCOMPARE(bytes(sensor.romCode()), QByteArray::fromHex("104C4D55000800D9"));
        sensor.setSerial({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        const Ds18s20::RomCode rom = sensor.romCode();
        QCOMPARE(rom[0], Ds18s20::kFamilyCode);
        // Zero over all eight bytes shows that the last byte was worked out again for the new
        // serial.
        QCOMPARE(dallasCrc8(rom), 0);
    }

    void encodeTemperature_data() {
        QTest::addColumn<double>("celsius");
        QTest::addColumn<int>("raw");
        QTest::newRow("+85.0") << 85.0 << 0x00AA;
        QTest::newRow("+25.0") << 25.0 << 0x0032;
        QTest::newRow("+0.5") << 0.5 << 0x0001;
        QTest::newRow("0") << 0.0 << 0x0000;
        QTest::newRow("-0.5") << -0.5 << 0xFFFF;
        QTest::newRow("-25.0") << -25.0 << 0xFFCE;
        QTest::newRow("-55.0") << -55.0 << 0xFF92;
        // 21.3 is 42.6 half degrees, which rounds to 43, or 0x2B.
        QTest::newRow("+21.3 rounds to 21.5") << 21.3 << 0x002B;
        // Clamped to 125 °C, which is 250 half degrees, or 0xFA. The row below stops at -55 °C in
        // the same way: -110, or 0xFF92.
        QTest::newRow("above range clamps") << 150.0 << 0x00FA;
        QTest::newRow("below range clamps") << -70.0 << 0xFF92;
    }
    void encodeTemperature() {
        QFETCH(double, celsius);
        QFETCH(int, raw);
        // The unsigned cast lets negative readings be written as their 16-bit pattern; without it
        // -0.5 would compare as -1 and not as 0xFFFF.
        QCOMPARE(static_cast<std::uint16_t>(Ds18s20::encodeTemperature(celsius)), raw);
    }

    void powerUpReads85() {
        Ds18s20 sensor = sensorAt(20.0);
        // AA 00 is 170 half degrees, 4B and 0A are TH 75 and TL 10, and 0C and 10 are COUNT_REMAIN
        // 12 and COUNT_PER_C 16. The last byte is the CRC of the eight before it.
        QCOMPARE(bytes(sensor.scratchpad(kStart)), QByteArray::fromHex("AA004B0AFFFF0C104F"));
        sensor.startConversion(kStart);
        QCOMPARE(celsiusOf(sensor.scratchpad(kStart + 1s)), 20.0);
        // A power cycle discards the converted 20 °C and brings back the 85 °C reading.
        sensor.powerUp(kStart + 2s);
        QCOMPARE(celsiusOf(sensor.scratchpad(kStart + 2s)), 85.0);
    }

    void scratchpadLayoutAfterConversion() {
        Ds18s20 sensor = sensorAt(25.0);
        sensor.startConversion(kStart);
        // Read at the very instant the conversion ends, which already counts as finished.
        const Ds18s20::Scratchpad pad = sensor.scratchpad(kStart + Ds18s20::kConversionTime);
        QCOMPARE(bytes(pad), QByteArray::fromHex("32004B0AFFFF0C10A3"));
        QCOMPARE(dallasCrc8(pad), 0);
    }

    // COUNT_REMAIN must give back the temperature through the datasheet's extended-resolution formula.
    void extendedResolution_data() {
        QTest::addColumn<double>("celsius");
        QTest::newRow("21.3") << 21.3;
        QTest::newRow("25.8") << 25.8;
        QTest::newRow("-10.2") << -10.2;
        QTest::newRow("-0.7") << -0.7;
    }
    void extendedResolution() {
        QFETCH(double, celsius);
        Ds18s20 sensor = sensorAt(celsius);
        sensor.startConversion(kStart);
        const Ds18s20::Scratchpad pad = sensor.scratchpad(kStart + 1s);
        const int raw = static_cast<std::int16_t>(pad[0] | (pad[1] << 8));
        // The shift rounds down for negative values too: for -0.7 the raw value is -1 and the
        // shift keeps -1, where a division by 2 would give 0. For 21.3 the raw value is 43, the
        // shift gives 21, and a COUNT_REMAIN of 7 leads to 21 - 0.25 + 9/16 = 21.3125.
        const double extended = (raw >> 1) - 0.25 + (pad[7] - pad[6]) / static_cast<double>(pad[7]);
        // COUNT_PER_C is 16, so one count is 1/16 °C and rounding to the nearest count may be off
        // by half of that.
        QVERIFY2(std::abs(extended - celsius) <= 1.0 / 32, qPrintable(QString::number(extended)));
        QCOMPARE(celsiusOf(pad), std::round(celsius * 2) / 2);
    }

    void conversionKeepsOldValueFor750ms() {
        Ds18s20 sensor = sensorAt(20.0);
        sensor.startConversion(kStart);
        QVERIFY(sensor.busy(kStart + 749ms));
        QCOMPARE(celsiusOf(sensor.scratchpad(kStart + 749ms)), 85.0);
        QVERIFY(!sensor.busy(kStart + 750ms));
        QCOMPARE(celsiusOf(sensor.scratchpad(kStart + 750ms)), 20.0);

        // Changing the source does not touch the last reading; the new 30 °C appears only once
        // another conversion has ended.
        sensor.setSource(TemperatureSource::fixed(30.0), kStart + 4s);
        const SimTime second = kStart + 5s;
        sensor.startConversion(second);
        sensor.startConversion(second + 400ms); // a second Convert T does not restart the running one
        QCOMPARE(celsiusOf(sensor.scratchpad(second + 749ms)), 20.0);
        // Had the second command restarted the conversion, it would run until 1150 ms and this
        // would still read 20.
        QCOMPARE(celsiusOf(sensor.scratchpad(second + 750ms)), 30.0);
    }

    void conversionSamplesWhenItEnds() {
        // A drift from 10 to 30 °C over 20 s: the reading is the temperature at the end of the conversion.
        Ds18s20 sensor({1, 2, 3, 4, 5, 6}, 75, 10, TemperatureSource::drift(10.0, 30.0, 20s));
        const SimTime start = SimTime{} + 100s; // whole periods: the drift is at its low point
        sensor.startConversion(start);
        QCOMPARE(sensor.temperatureNow(start), 10.0);
        // 10.28 rounds to 10.5. Sampling at the start would give 10.0, and sampling at the time of
        // the read 30.0, so the value tells the three cases apart.
        QCOMPARE(celsiusOf(sensor.scratchpad(start + 10s)), 10.5); // 10.28 °C at 750 ms
        QCOMPARE(sensor.temperatureNow(start + 10s), 30.0);
    }

    void eepromCopyRecallAndPowerCycle() {
        Ds18s20 sensor = sensorAt(20.0);
        sensor.writeTh(50, kStart);
        sensor.writeTl(static_cast<std::uint8_t>(-5), kStart);
        // The writes reach only the scratchpad; the EEPROM keeps 75 until a copy has finished.
        QCOMPARE(sensor.eepromTh(kStart), 75);

        sensor.copyScratchpad(kStart);
        QVERIFY(sensor.busy(kStart + 9ms));
        QCOMPARE(sensor.eepromTh(kStart + 9ms), 75);
        // The copy takes 10 ms and takes effect as a whole at its end: old values at 9 ms, both
        // new ones at 10 ms.
        QCOMPARE(sensor.eepromTh(kStart + 10ms), 50);
        QCOMPARE(sensor.eepromTl(kStart + 10ms), -5);
        QVERIFY(!sensor.busy(kStart + 10ms));

        sensor.writeTh(60, kStart + 1s);
        sensor.recallEeprom(kStart + 1s);
        // The recall overwrites the uncopied 60 at once, with no waiting time.
        QCOMPARE(sensor.scratchpad(kStart + 1s)[2], 50);

        sensor.writeTh(60, kStart + 2s);
        sensor.writeTl(0, kStart + 2s);
        sensor.powerUp(kStart + 2s);
        const Ds18s20::Scratchpad pad = sensor.scratchpad(kStart + 2s);
        QCOMPARE(static_cast<std::int8_t>(pad[2]), 50);
        // The byte holds 251 and needs the signed cast to read as -5. Both uncopied writes, 60 and
        // 0, are lost at power-up.
        QCOMPARE(static_cast<std::int8_t>(pad[3]), -5);
    }

    void powerLossDuringCopyKeepsOldEeprom() {
        Ds18s20 sensor = sensorAt(20.0);
        sensor.writeTh(40, kStart);
        sensor.copyScratchpad(kStart);
        // Power returns 5 ms into the 10 ms copy, which abandons it; even a second later the old
        // threshold stands.
        sensor.powerUp(kStart + 5ms);
        QCOMPARE(sensor.eepromTh(kStart + 1s), 75);
        QCOMPARE(sensor.scratchpad(kStart + 1s)[2], 75);
    }

    // Alarm when the whole-degree part is above TH or at or below TL.
    void alarmRule_data() {
        // TH and TL are plain int columns, so rows can be written as ordinary numbers; the test
        // narrows them to the signed bytes the rule takes.
        QTest::addColumn<double>("celsius");
        QTest::addColumn<int>("th");
        QTest::addColumn<int>("tl");
        QTest::addColumn<bool>("alarm");
        QTest::newRow("at TH") << 25.0 << 25 << 10 << false;
        QTest::newRow("half a degree over TH is still TH") << 25.5 << 25 << 10 << false;
        QTest::newRow("a degree over TH") << 26.0 << 25 << 10 << true;
        QTest::newRow("at TL") << 10.0 << 25 << 10 << true;
        QTest::newRow("half a degree over TL is still TL") << 10.5 << 25 << 10 << true;
        QTest::newRow("a degree over TL") << 11.0 << 25 << 10 << false;
        QTest::newRow("below TL") << 9.5 << 25 << 10 << true;
        QTest::newRow("-9.5 is whole -10, at TL") << -9.5 << 0 << -10 << true;
        QTest::newRow("-9.0 over TL -10") << -9.0 << 0 << -10 << false;
        QTest::newRow("-0.5 is whole -1, over TH -2") << -0.5 << -2 << -10 << true;
        // Rounding down matters here: cutting -0.5 towards zero would give 0, which is above TH -1
        // and would raise a false alarm.
        QTest::newRow("-0.5 is whole -1, at TH -1") << -0.5 << -1 << -10 << false;
    }
    void alarmRule() {
        QFETCH(double, celsius);
        QFETCH(int, th);
        QFETCH(int, tl);
        QFETCH(bool, alarm);
        QCOMPARE(Ds18s20::alarmRule(Ds18s20::encodeTemperature(celsius), static_cast<std::int8_t>(th),
                                    static_cast<std::int8_t>(tl)),
                 alarm);
    }

    void alarmFollowsConversionsAndCanBeForced() {
        Ds18s20 sensor = sensorAt(80.0); // over TH 75, but nothing converted yet
        // The power-up reading of 85 is above TH 75 as well, yet there is no alarm: the flag comes
        // from a finished conversion, not from whatever the scratchpad holds.
        QVERIFY(!sensor.alarm(kStart));
        sensor.startConversion(kStart);
        QVERIFY(!sensor.alarm(kStart + 749ms));
        QVERIFY(sensor.alarm(kStart + 750ms));

        // New thresholds count from the next conversion on.
        sensor.writeTh(90, kStart + 1s);
        QVERIFY(sensor.alarm(kStart + 1s));
        sensor.startConversion(kStart + 1s);
        // The conversion started at 1 s ended at 1.75 s, and 80 lies between TL 10 and the new TH
        // 90.
        QVERIFY(!sensor.alarm(kStart + 2s));

        sensor.setAlarmOverride(true);
        QVERIFY(sensor.alarm(kStart + 2s));
        // An empty override hands the decision back to the last conversion's result, which was no
        // alarm.
        sensor.setAlarmOverride(std::nullopt);
        QVERIFY(!sensor.alarm(kStart + 2s));
    }
};

QTEST_GUILESS_MAIN(TestSimDs18s20)
#include "test_sim_ds18s20.moc"
