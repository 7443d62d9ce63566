// The texts of the window's fixed boxes: ROM codes, temperature registers and thresholds as the window shows them,
// as tables.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/formtexts.h"

#include <QLocale>
#include <QtTest>

#include <clocale>

using namespace es1wr;
using Rom = std::array<uint8_t, 8>;
// Lets the array travel as a QTest column. The alias is required, because the comma in
// std::array<uint8_t, 8> would split the macro's argument in two.
Q_DECLARE_METATYPE(Rom)

class TestFormTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void romCode_data();
    void romCode();
    void temperature_data();
    void temperature();
    void threshold_data();
    void threshold();
};

void TestFormTexts::initTestCase() {
    // A German desktop writes a decimal comma in printf and QLocale; the panel must not follow it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale returns null where a locale is not installed, so a second spelling is tried. If
    // both fail, the tests still run with QLocale's default set to German.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "de_DE");
}

void TestFormTexts::romCode_data() {
    QTest::addColumn<Rom>("rom");
    QTest::addColumn<QString>("text");
    // Byte 7 comes first and byte 0 last, each right-aligned in four columns, so the text is 32
    // characters long.
    QTest::newRow("DS18S20") << Rom{16, 162, 59, 82, 1, 8, 0, 95} << "  95   0   8   1  82  59 162  16";
    QTest::newRow("zeros") << Rom{} << "   0   0   0   0   0   0   0   0";
    QTest::newRow("byte 7 only") << Rom{0, 0, 0, 0, 0, 0, 0, 255} << " 255   0   0   0   0   0   0   0";
}

void TestFormTexts::romCode() {
    QFETCH(Rom, rom);
    QFETCH(QString, text);
    QCOMPARE(FormTexts::romCode(rom), text);
}

void TestFormTexts::temperature_data() {
    QTest::addColumn<int>("msb");
    QTest::addColumn<int>("lsb");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0x00 << 0x00 << "0.0";
    QTest::newRow("+0.5") << 0x00 << 0x01 << "0.5";
    // The register is a signed 16-bit count of half degrees: 0xFFFF is -1, so -0.5. The sign must
    // survive although the whole part is 0. Likewise 0xFF92 is -110, so -55.0.
    QTest::newRow("-0.5") << 0xFF << 0xFF << "-0.5";
    QTest::newRow("24.5") << 0x00 << 0x31 << "24.5";
    QTest::newRow("power-up 85") << 0x00 << 0xAA << "85.0";
    QTest::newRow("125") << 0x00 << 0xFA << "125.0";
    QTest::newRow("-55") << 0xFF << 0x92 << "-55.0";
    QTest::newRow("most negative register") << 0x80 << 0x00 << "-16384.0";
}

void TestFormTexts::temperature() {
    QFETCH(int, msb);
    QFETCH(int, lsb);
    QFETCH(QString, text);
    // The table lists the high byte first, but the function takes the low byte first.
    QCOMPARE(FormTexts::temperature(uint8_t(lsb), uint8_t(msb)), text);
}

void TestFormTexts::threshold_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("75") << 0x4B << "      75";
    // The byte is signed, so 0xF6 is 246 - 256 = -10, right-aligned to eight characters.
    QTest::newRow("-10") << 0xF6 << "     -10";
    QTest::newRow("-128") << 0x80 << "    -128";
    QTest::newRow("127") << 0x7F << "     127";
    QTest::newRow("0") << 0x00 << "       0";
}

void TestFormTexts::threshold() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(FormTexts::threshold(uint8_t(value)), text);
}

// Only strings are made here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestFormTexts)
#include "test_formtexts.moc"
