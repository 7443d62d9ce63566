// The sensor's full resolution as every number that leaves the program carries it, as a table.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensortexts.h"

#include <QtTest>

#include <clocale>

using namespace es1wr;

class TestSensorTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fullResolution_data();
    void fullResolution();
};

void TestSensorTexts::initTestCase() {
    // A German desktop writes a decimal comma in printf and QLocale; the numbers must not follow it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "de_DE");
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

// The extended value as every number that leaves the program carries it, with its step.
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
}

QTEST_GUILESS_MAIN(TestSensorTexts)
#include "test_sensortexts.moc"
