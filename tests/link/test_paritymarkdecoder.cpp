// What a line with INPCK|PARMRK delivers, decoded into bytes with their ninth bit.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "paritymarkdecoder.h"

#include <QtTest>

using es1wr::ParityMarkDecoder;
using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)

class TestParityMarkDecoder : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
};

void TestParityMarkDecoder::decode_data() {
    QTest::addColumn<Bytes>("raw");
    QTest::addColumn<QString>("symbols"); // "m" in front of a marked byte
    QTest::newRow("plain") << Bytes{0x06, 0x01, 0x7F} << "06 01 7f";
    QTest::newRow("doubled ff") << Bytes{0x01, 0xFF, 0xFF, 0x02} << "01 ff 02";
    QTest::newRow("marked address") << Bytes{0xFF, 0x00, 0x80, 0x06} << "m80 06";
    // The byte after FF 00 is taken as it stands, so this third byte is the marked ff and starts
    // no new escape; the last two are then one doubled, plain ff.
    QTest::newRow("marked ff") << Bytes{0xFF, 0x00, 0xFF, 0xFF, 0xFF} << "mff ff";
    QTest::newRow("break") << Bytes{0xFF, 0x00, 0x00, 0x01} << "m00 01";
    // 05 completes no escape, so the held-back FF comes out with it: two symbols from one feed,
    // which is why decode() gives it room for two.
    QTest::newRow("undoubled ff") << Bytes{0xFF, 0x05} << "ff 05";
    QTest::newRow("escape at end") << Bytes{0x07, 0xFF} << "07";
}

void TestParityMarkDecoder::decode() {
    QFETCH(Bytes, raw);
    QFETCH(QString, symbols);
    // One decoder takes the whole row, because an escape spans several feed calls and its state
    // must last between them.
    ParityMarkDecoder decoder;
    QStringList got;
    for (uint8_t b : raw) {
        ParityMarkDecoder::Symbol out[2];
        const int n = decoder.feed(b, out);
        for (int i = 0; i < n; ++i)
            got << QString(out[i].marked ? "m" : "") + QString::asprintf("%02x", out[i].value);
    }
    QCOMPARE(got.join(' '), symbols);
}

QTEST_GUILESS_MAIN(TestParityMarkDecoder)
#include "test_paritymarkdecoder.moc"
