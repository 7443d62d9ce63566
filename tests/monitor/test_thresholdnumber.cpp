// The whole numbers of °C that es1wr-cli set and the MQTT command topics take as thresholds, as a table.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/thresholdnumber.h"

#include <QtTest>

using namespace es1wr;

namespace {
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
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("why");
    QTest::newRow("30") << QByteArray("30") << 30 << QString();
    QTest::newRow("-128") << QByteArray("-128") << -128 << QString();
    QTest::newRow("+127 with spaces") << QByteArray(" +127\n") << 127 << QString();
    QTest::newRow("30.0, as Home Assistant sends a float") << QByteArray("30.0") << 30 << QString();
    QTest::newRow("7.5") << QByteArray("7.5") << kNone << "'7.5' is not a whole number of °C";
    QTest::newRow("30.") << QByteArray("30.") << kNone << "is not a whole number";
    QTest::newRow("128") << QByteArray("128") << kNone << QString("128 is outside -128\u2026127");
    QTest::newRow("-129") << QByteArray("-129") << kNone << "outside";
    QTest::newRow("99999") << QByteArray("99999") << kNone << "outside";
    QTest::newRow("hex") << QByteArray("0x10") << kNone << "not a whole number";
    QTest::newRow("empty") << QByteArray() << kNone << "not a whole number";
    QTest::newRow("words") << QByteArray("abc") << kNone << "'abc' is not";
    QTest::newRow("a control byte, quoted") << QByteArray("3\x01") << kNone << "'3\\x01'";
    QTest::newRow("too long") << QByteArray(40, '1') << kNone << "...";
}

void TestThresholdNumber::parse() {
    QFETCH(QByteArray, payload);
    QFETCH(int, value);
    QFETCH(QString, why);
    QString reason;
    const auto got = ThresholdNumber::parse(payload, &reason);
    QCOMPARE(got ? int(*got) : kNone, value);
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

QTEST_GUILESS_MAIN(TestThresholdNumber)
#include "test_thresholdnumber.moc"
