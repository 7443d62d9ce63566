// The panel texts: ROM codes, temperatures and thresholds as the window shows them, and the sensor's full
// resolution as every number that leaves the program carries it, as tables.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensortexts.h"

#include <QtTest>

#include <clocale>

using namespace es1wr;
using Rom = std::array<uint8_t, 8>;
Q_DECLARE_METATYPE(Rom)

class TestSensorTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void romCode_data();
    void romCode();
    void temperature_data();
    void temperature();
    void threshold_data();
    void threshold();
    void fullResolution_data();
    void fullResolution();
};

void TestSensorTexts::initTestCase() {
    // A German desktop writes a decimal comma in printf and QLocale; the panel must not follow it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "de_DE");
}

void TestSensorTexts::romCode_data() {
    QTest::addColumn<Rom>("rom");
    QTest::addColumn<QString>("text");
    QTest::newRow("DS18S20") << Rom{16, 162, 59, 82, 1, 8, 0, 95} << "  95   0   8   1  82  59 162  16";
    QTest::newRow("zeros") << Rom{} << "   0   0   0   0   0   0   0   0";
    QTest::newRow("byte 7 only") << Rom{0, 0, 0, 0, 0, 0, 0, 255} << " 255   0   0   0   0   0   0   0";
}

void TestSensorTexts::romCode() {
    QFETCH(Rom, rom);
    QFETCH(QString, text);
    QCOMPARE(SensorTexts::romCode(rom), text);
}

void TestSensorTexts::temperature_data() {
    QTest::addColumn<int>("msb");
    QTest::addColumn<int>("lsb");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0x00 << 0x00 << "0.0";
    QTest::newRow("+0.5") << 0x00 << 0x01 << "0.5";
    QTest::newRow("-0.5") << 0xFF << 0xFF << "-0.5";
    QTest::newRow("24.5") << 0x00 << 0x31 << "24.5";
    QTest::newRow("power-up 85") << 0x00 << 0xAA << "85.0";
    QTest::newRow("125") << 0x00 << 0xFA << "125.0";
    QTest::newRow("-55") << 0xFF << 0x92 << "-55.0";
    QTest::newRow("most negative register") << 0x80 << 0x00 << "-16384.0";
}

void TestSensorTexts::temperature() {
    QFETCH(int, msb);
    QFETCH(int, lsb);
    QFETCH(QString, text);
    QCOMPARE(SensorTexts::temperature(uint8_t(lsb), uint8_t(msb)), text);
}

void TestSensorTexts::threshold_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("75") << 0x4B << "      75";
    QTest::newRow("-10") << 0xF6 << "     -10";
    QTest::newRow("-128") << 0x80 << "    -128";
    QTest::newRow("127") << 0x7F << "     127";
    QTest::newRow("0") << 0x00 << "       0";
}

void TestSensorTexts::threshold() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(SensorTexts::threshold(uint8_t(value)), text);
}

void TestSensorTexts::fullResolution_data() {
    QTest::addColumn<int>("msb");
    QTest::addColumn<int>("lsb");
    QTest::addColumn<int>("countRemain");
    QTest::addColumn<int>("countPerC");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("full"); // 1/16 °C from the counts, not the register's half degrees
    // T = TEMP_READ - 0.25 + (16 - COUNT_REMAIN) / 16, TEMP_READ the register without its half-degree bit.
    QTest::newRow("28.375 (register 28.5)") << 0x00 << 0x39 << 6 << 16 << "28.375" << true;
    QTest::newRow("25.0625 (register 25.0)") << 0x00 << 0x32 << 11 << 16 << "25.0625" << true;
    QTest::newRow("whole degree") << 0x00 << 0x2A << 12 << 16 << "21.0" << true;
    QTest::newRow("half degree") << 0x00 << 0x2B << 4 << 16 << "21.5" << true;
    QTest::newRow("power-up 85.0") << 0x00 << 0xAA << 12 << 16 << "85.0" << true;
    QTest::newRow("125") << 0x00 << 0xFA << 12 << 16 << "125.0" << true;
    QTest::newRow("-0.0625 (register 0)") << 0x00 << 0x00 << 13 << 16 << "-0.0625" << true;
    QTest::newRow("-0.25, no counts left (register 0)") << 0x00 << 0x00 << 16 << 16 << "-0.25" << true;
    QTest::newRow("-0.25, all counts left (register -0.5)") << 0xFF << 0xFF << 0 << 16 << "-0.25" << true;
    QTest::newRow("-0.5: TEMP_READ is -1, not 0") << 0xFF << 0xFF << 4 << 16 << "-0.5" << true;
    QTest::newRow("-10.125 (register -10.0)") << 0xFF << 0xEC << 14 << 16 << "-10.125" << true;
    QTest::newRow("-55") << 0xFF << 0x92 << 12 << 16 << "-55.0" << true;
    // Counts no DS18S20 gives: the register's half degrees, and the reading says so.
    QTest::newRow("COUNT_PER_C 15") << 0x00 << 0x39 << 6 << 15 << "28.5" << false;
    QTest::newRow("COUNT_PER_C 0") << 0x00 << 0x39 << 0 << 0 << "28.5" << false;
    QTest::newRow("COUNT_REMAIN 17") << 0xFF << 0xFF << 17 << 16 << "-0.5" << false;
    QTest::newRow("COUNT_REMAIN 0xFF") << 0x00 << 0x39 << 0xFF << 16 << "28.5" << false;
    QTest::newRow("x.5 register, counts of x.0") << 0x00 << 0x39 << 12 << 16 << "28.5" << false;
    QTest::newRow("x.0 register, counts of x.5") << 0x00 << 0x38 << 4 << 16 << "28.0" << false;
}

// The extended value as every number that leaves the program carries it, in °C and °F, with its step.
void TestSensorTexts::fullResolution() {
    QFETCH(int, msb);
    QFETCH(int, lsb);
    QFETCH(int, countRemain);
    QFETCH(int, countPerC);
    QFETCH(QString, text);
    QFETCH(bool, full);
    SensorReading r;
    r.present = true;
    r.rom.bytes[0] = 0x10; // a DS18S20
    r.scratchpad.bytes = {uint8_t(lsb), uint8_t(msb), 75, 10, 0xFF, 0xFF, uint8_t(countRemain), uint8_t(countPerC), 0};
    QCOMPARE(SensorTexts::number(r.celsius()), text);
    QCOMPARE(r.fullResolution(), full);
    QCOMPARE(r.resolution(), full ? 0.0625 : 0.5);
    // Sixteenths of a degree stay exact in Fahrenheit's four decimals: 1/16 °C is 0.1125 °F.
    const double fahrenheit = r.celsius() * 9.0 / 5.0 + 32.0;
    QCOMPARE(SensorTexts::number(fahrenheit).toDouble(), text.toDouble() * 9.0 / 5.0 + 32.0);
    // The window's box keeps the register's half degrees whatever the counts say.
    QCOMPARE(SensorTexts::temperature(uint8_t(lsb), uint8_t(msb)).trimmed(),
             QString::number(r.scratchpad.celsius(), 'f', 1));
}

QTEST_GUILESS_MAIN(TestSensorTexts)
#include "test_sensortexts.moc"
