// What the user types as a TH or TL threshold, as the integer and as the sensor's byte: a table.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/thresholdtext.h"

#include <QtTest>

#include <clocale>

using namespace es1wr;

// QtTest calls initTestCase once before the other slots, then conversion once for each row that
// conversion_data adds.
class TestThresholdText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void conversion_data();
    void conversion();
};

void TestThresholdText::initTestCase() {
    // A German desktop groups digits and writes a decimal comma; what the user types must not follow it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale returns null and changes nothing when the system lacks the named locale, so a
    // second spelling is tried. With neither installed the test still runs, under the German
    // QLocale alone.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "de_DE");
}

// Where isInteger or isByte is false, the 0 in the column after it is only a filler that
// conversion does not compare.
void TestThresholdText::conversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isInteger");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("isByte");
    QTest::addColumn<int>("byte");
    QTest::newRow("75") << "75" << true << 75 << true << 0x4B;
    // The byte is the two's complement of the value: 256 - 10 = 246 = 0xF6.
    QTest::newRow("-10") << "-10" << true << -10 << true << 0xF6;
    QTest::newRow("+5") << "+5" << true << 5 << true << 5;
    QTest::newRow("leading spaces") << "   75" << true << 75 << true << 0x4B;
    QTest::newRow("$4B") << "$4B" << true << 75 << true << 0x4B;
    QTest::newRow("0x4b") << "0x4b" << true << 75 << true << 0x4B;
    QTest::newRow("X4B") << "X4B" << true << 75 << true << 0x4B;
    QTest::newRow("x4b") << "x4b" << true << 75 << true << 0x4B;
    QTest::newRow("0X4B") << "0X4B" << true << 75 << true << 0x4B;
    QTest::newRow("-128") << "-128" << true << -128 << true << 0x80;
    QTest::newRow("127") << "127" << true << 127 << true << 0x7F;
    // Eight hex digits are taken as a 32-bit pattern: 4294967286 - 4294967296 = -10, which fits
    // the byte again.
    QTest::newRow("eight hex digits, negative") << "$FFFFFFF6" << true << -10 << true << 0xF6;
    // Ten digits are accepted because leading zeros do not count; $1FFFFFFFF below has nine that
    // do, and needs 33 bits.
    QTest::newRow("hex leading zeros") << "$000000004B" << true << 75 << true << 0x4B;
    QTest::newRow("128 does not fit") << "128" << true << 128 << false << 0;
    QTest::newRow("200 does not fit") << "200" << true << 200 << false << 0;
    QTest::newRow("-129 does not fit") << "-129" << true << -129 << false << 0;
    // Two hex digits are not sign-extended: $FF is 255, not -1, and so lies above 127.
    QTest::newRow("$FF does not fit") << "$FF" << true << 255 << false << 0;
    QTest::newRow("int32 max") << "2147483647" << true << 2147483647 << false << 0;
    // 2147483648 does not fit an int, so the literal is a long long and the negated value is cast
    // back.
    QTest::newRow("int32 min") << "-2147483648" << true << int(-2147483648LL) << false << 0;
    QTest::newRow("trailing space") << "75 " << false << 0 << false << 0;
    QTest::newRow("empty") << "" << false << 0 << false << 0;
    QTest::newRow("blank") << "    " << false << 0 << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0 << false << 0;
    QTest::newRow("prefix alone") << "0x" << false << 0 << false << 0;
    QTest::newRow("dollar alone") << "$" << false << 0 << false << 0;
    QTest::newRow("signed hex") << "-$A" << false << 0 << false << 0;
    QTest::newRow("letters") << "abc" << false << 0 << false << 0;
    QTest::newRow("digit then letter") << "1a" << false << 0 << false << 0;
    QTest::newRow("decimal overflow") << "2147483648" << false << 0 << false << 0;
    QTest::newRow("nine hex digits") << "$1FFFFFFFF" << false << 0 << false << 0;
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0663") << false << 0 << false << 0;
    // Of the white space in front, spaces are skipped but a tab is refused.
    QTest::newRow("tab in front") << "\t5" << false << 0 << false << 0;
}

void TestThresholdText::conversion() {
    QFETCH(QString, text);
    QFETCH(bool, isInteger);
    QFETCH(int, integer);
    QFETCH(bool, isByte);
    QFETCH(int, byte);
    const auto i = ThresholdText::toInteger(text);
    // A failed QCOMPARE returns from the function, so the optional is dereferenced below only when
    // it holds a value.
    QCOMPARE(i.has_value(), isInteger);
    if (isInteger)
        QCOMPARE(*i, integer);
    const auto b = ThresholdText::toByte(text);
    QCOMPARE(b.has_value(), isByte);
    // Widened to int, the byte must compare as 0 to 255: -10 has to give 246.
    if (isByte)
        QCOMPARE(int(*b), byte);
}

QTEST_GUILESS_MAIN(TestThresholdText)
#include "test_thresholdtext.moc"
