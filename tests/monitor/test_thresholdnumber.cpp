// The whole numbers of °C that es1wr-cli set and the MQTT command topics take as thresholds, as a table.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/thresholdnumber.h"

#include <QtTest>

using namespace es1wr;

namespace {
// Stands in for an empty result in the int columns. It lies outside -128 to 127, so no accepted
// threshold can be mistaken for it.
constexpr int kNone = 1000; // no value
} // namespace

class TestThresholdNumber : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestThresholdNumber::parse_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("value");   // parse(): a whole number only (the command line)
    QTest::addColumn<int>("rounded"); // parseRounding(): a fraction taken, rounded (the MQTT command topics)
    // Holds just a part of the expected message. An empty one is contained in every text, so
    // accepted rows pass this check whatever the reason holds.
    QTest::addColumn<QString>("why"); // what parse() says
    QTest::newRow("30") << QByteArray("30") << 30 << 30 << QString();
    QTest::newRow("-128") << QByteArray("-128") << -128 << -128 << QString();
    QTest::newRow("+127 with spaces") << QByteArray(" +127\n") << 127 << 127 << QString();
    // A fraction of zero still counts as whole: both functions take it, and it must not be
    // reported as rounded.
    QTest::newRow("30.0, as Home Assistant sends a float") << QByteArray("30.0") << 30 << 30 << QString();
    // Halves go away from zero: 7.5 becomes 8 and, in the next row, -7.5 becomes -8.
    QTest::newRow("7.5") << QByteArray("7.5") << kNone << 8 << "'7.5' is not a whole number of °C";
    QTest::newRow("-7.5") << QByteArray("-7.5") << kNone << -8 << "not a whole number";
    // (87 - 32) * 5 / 9 is 30.555..., which rounds to 31.
    QTest::newRow("87 °F from Home Assistant") << QByteArray("30.5555555555556") << kNone << 31 << "not a whole";
    // 23 °F is exactly -5 °C, but the sender's arithmetic ends just beside it; rounding recovers
    // the -5 that the strict parse refuses.
    QTest::newRow("23 °F from Home Assistant") << QByteArray("-4.999999999999999") << kNone << -5 << "not a whole";
    QTest::newRow("127.49") << QByteArray("127.49") << kNone << 127 << "not a whole number";
    // The range applies to the rounded number: 127.49 gives 127 and is taken, while 127.5 would
    // give 128 and is refused. At the lower end -128.5 would give -129.
    QTest::newRow("127.5") << QByteArray("127.5") << kNone << kNone << "not a whole number";
    QTest::newRow("-128.5") << QByteArray("-128.5") << kNone << kNone << "not a whole number";
    QTest::newRow("30.") << QByteArray("30.") << kNone << kNone << "is not a whole number";
    QTest::newRow("128") << QByteArray("128") << kNone << kNone << QString("128 is outside -128\u2026127");
    QTest::newRow("-129") << QByteArray("-129") << kNone << kNone << "outside";
    QTest::newRow("99999") << QByteArray("99999") << kNone << kNone << "outside";
    QTest::newRow("hex") << QByteArray("0x10") << kNone << kNone << "not a whole number";
    QTest::newRow("empty") << QByteArray() << kNone << kNone << "not a whole number";
    QTest::newRow("words") << QByteArray("abc") << kNone << kNone << "'abc' is not";
    QTest::newRow("not finite") << QByteArray("inf") << kNone << kNone << "'inf' is not";
    QTest::newRow("nan") << QByteArray("nan") << kNone << kNone << "'nan' is not";
    QTest::newRow("an exponent") << QByteArray("3e1") << kNone << kNone << "'3e1' is not";
    // The byte must show up in the message as the four characters \x01, not raw.
    QTest::newRow("a control byte, quoted") << QByteArray("3\x01") << kNone << kNone << "'3\\x01'";
    QTest::newRow("too long") << QByteArray(40, '1') << kNone << kNone << "...";
}

void TestThresholdNumber::parse() {
    QFETCH(QByteArray, payload);
    QFETCH(int, value);
    QFETCH(int, rounded);
    QFETCH(QString, why);
    QString reason;
    const auto got = ThresholdNumber::parse(payload, &reason);
    QCOMPARE(got ? int(*got) : kNone, value);
    // Checked before the second call, which is handed the same reason string.
    QVERIFY2(reason.contains(why), qPrintable(reason));
    bool wasRounded = false;
    const auto taken = ThresholdNumber::parseRounding(payload, &reason, &wasRounded);
    QCOMPARE(taken ? int(*taken) : kNone, rounded);
    // Whatever the strict parse refused but this one took must have been rounded, and a number
    // both took must not. For a refused payload the flag is not checked.
    if (taken)
        QCOMPARE(wasRounded, !got);
}

QTEST_GUILESS_MAIN(TestThresholdNumber)
#include "test_thresholdnumber.moc"
