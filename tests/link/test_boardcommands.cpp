// The board's commands, byte for byte, in both link modes, through a scripted line.
#include "boardcommands.h"
#include "linktransport.h"
#include "scriptedlink.h"

#include <QtTest>

#include <functional>

using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)
using Call = std::function<void(BoardCommands&)>;
Q_DECLARE_METATYPE(Call)

class TestBoardCommands : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
};

void TestBoardCommands::requests_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<int>("replyLength"); // 0: one-way
    const std::array<uint8_t, 8> rom{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x5F};

    QTest::newRow("CheckBoard") << Call([](BoardCommands& c) { c.CheckBoard(); }) << Bytes{'K'} << 1;
    QTest::newRow("ReadFwRelease") << Call([](BoardCommands& c) { c.ReadFwRelease(); }) << Bytes{'V'} << 2;
    QTest::newRow("ReadRomCode 1") << Call([](BoardCommands& c) { c.ReadRomCode(1); }) << Bytes{0x21, 0x4C, 0x01} << 16;
    QTest::newRow("SkipRom 0") << Call([](BoardCommands& c) { c.SkipRom(0); }) << Bytes{0x21, 0x53, 0x00} << 1;
    // Family code 0x10 leads the nibble run with 00 01.
    QTest::newRow("MatchRom 0") << Call([rom](BoardCommands& c) {
        c.MatchRom(0, rom);
    }) << Bytes{0x21, 0x4D, 0x00, 0x0, 0x1, 0x2, 0xA, 0xB, 0x3, 0x2, 0x5, 0x1, 0x0, 0x8, 0x0, 0x0, 0x0, 0xF, 0x5}
                                << 1;
    QTest::newRow("ReadScratchpad 1") << Call([](BoardCommands& c) { c.ReadScratchpad(1); })
                                      << Bytes{0x21, 0x57, 0x01, 0x01, 0x0E, 0x0B, 0x21, 0x52, 0x01, 0x09} << 18;
    QTest::newRow("ReadAlarm 1") << Call([](BoardCommands& c) { c.ReadAlarm(1); }) << Bytes{0x21, 0x41, 0x01} << 1;
    // TL -10 (0xF6) and TH 75 (0x4B): TH goes first.
    QTest::newRow("WriteThresholds 0") << Call([](BoardCommands& c) { c.WriteThresholds(0, 0xF6, 0x4B); })
                                       << Bytes{0x21, 0x57, 0x00, 0x03, 0x0E, 0x04, 0x0B, 0x04, 0x06, 0x0F} << 0;
    QTest::newRow("CopyScratchpad 1") << Call([](BoardCommands& c) { c.CopyScratchpad(1); })
                                      << Bytes{0x21, 0x57, 0x01, 0x01, 0x08, 0x04} << 0;
    QTest::newRow("StartConversion 0") << Call([](BoardCommands& c) { c.StartConversion(0); })
                                       << Bytes{0x21, 0x57, 0x00, 0x01, 0x04, 0x04} << 0;
}

// Each command goes out once point to point and once master-slave; the reply it waits for is checked too.
void TestBoardCommands::requests() {
    QFETCH(Call, call);
    QFETCH(Bytes, request);
    QFETCH(int, replyLength);

    {
        ScriptedLink link;
        LinkSettings settings;
        LinkTransport transport(link, settings);
        BoardCommands commands(transport);
        Bytes reply(replyLength, 0x05);
        link.reply(reply);
        call(commands);
        link.LinkGetByte(); // closes the last request run of a one-way command
        QCOMPARE(link.requests.size(), size_t(1));
        QCOMPARE(link.requests[0], request);
        if (replyLength > 0) {
            QCOMPARE(int(transport.CommBuf[0]), replyLength);
            QCOMPARE(Bytes(transport.CommBuf.begin() + 1, transport.CommBuf.begin() + 1 + replyLength), reply);
        }
    }
    {
        ScriptedLink link;
        LinkSettings settings;
        settings.ActMode = 2;
        settings.SlaveName = 200;
        LinkTransport transport(link, settings);
        BoardCommands commands(transport);
        link.reply({LinkTransport::kAck});
        link.reply(Bytes(replyLength, 0x05));
        call(commands);
        // The request wants the acknowledgement; a query then polls with the address alone for its reply.
        QCOMPARE(link.exchanges.size(), size_t(replyLength > 0 ? 2 : 1));
        QCOMPARE(link.exchanges[0].slave, 200);
        QCOMPARE(link.exchanges[0].wanted, 1);
        QCOMPARE(link.exchanges[0].request, request);
        if (replyLength > 0) {
            QCOMPARE(link.exchanges[1].wanted, replyLength);
            QVERIFY(link.exchanges[1].request.empty());
        }
        QCOMPARE(link.getByteCalls, 0);
    }
}

QTEST_GUILESS_MAIN(TestBoardCommands)
#include "test_boardcommands.moc"
