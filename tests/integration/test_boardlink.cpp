// The real link library, transport and board commands against the virtual board on a pseudo-terminal.
#include "boardcommands.h"
#include "linktransport.h"
#include "lnkioport.h"
#include "simprocess.h"

#include <QtTest>

using Bytes = std::vector<uint8_t>;

namespace {

// Data bytes from the nibble reply in CommBuf.
Bytes decode(const LinkTransport& t, int count) {
    Bytes data;
    for (int k = 0; k < count; ++k)
        data.push_back(uint8_t(t.CommBuf[2 * k + 2] << 4 | t.CommBuf[2 * k + 1]));
    return data;
}

QString hex(const Bytes& b) {
    QString s;
    for (uint8_t x : b)
        s += QString::asprintf("%02X", x);
    return s;
}

// One link to one virtual board, in the mode asked for.
struct Rig {
    SimProcess sim;
    LnkioPort port;
    LinkSettings settings;
    LinkTransport transport{port, settings};
    BoardCommands commands{transport};

    explicit Rig(int mode, const QStringList& simArguments = {}) : sim(simArguments) {
        qputenv("LNKIO_COM1", sim.link().toLocal8Bit());
        settings.ActMode = mode;
        port.LinkOpen(1, settings.ActBaud, mode);
    }
};

} // namespace

class TestBoardLink : public QObject {
    Q_OBJECT
private slots:
    void everyCommand_data();
    void everyCommand();
    void masterSlaveAddressing();
    void emptyLineAndSilentBoard_data();
    void emptyLineAndSilentBoard();
};

void TestBoardLink::everyCommand_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("point to point") << 0;
    QTest::newRow("master-slave") << 1;
    QTest::newRow("master-slave, generic converter") << 2;
}

// Every command's round trip, including a threshold write that the copy keeps in the sensor's EEPROM
// and a conversion that the next scratchpad read shows.
void TestBoardLink::everyCommand() {
    QFETCH(int, mode);
    Rig rig(mode, {"--release", "2.7", "--exec", "temp 0 21.5"});
    QVERIFY(rig.sim.started());
    BoardCommands& c = rig.commands;
    LinkTransport& t = rig.transport;

    t.FlushRx();
    QVERIFY(c.CheckBoard());
    QCOMPARE(int(t.CommBuf[1]), 1);
    QVERIFY(c.ReadFwRelease());
    QCOMPARE((Bytes{t.CommBuf[1], t.CommBuf[2]}), (Bytes{7, 2}));

    QVERIFY(c.ReadRomCode(0));
    std::array<uint8_t, 8> rom{};
    const Bytes romBytes = decode(t, 8);
    std::copy(romBytes.begin(), romBytes.end(), rom.begin());
    QCOMPARE(hex(romBytes), rig.sim.status().value("ch0.rom"));

    QVERIFY(c.SkipRom(0));
    QCOMPARE(int(t.CommBuf[1]), 1);
    QVERIFY(c.ReadScratchpad(0));
    QCOMPARE(hex(decode(t, 9)), rig.sim.status().value("ch0.scratchpad"));
    QCOMPARE(decode(t, 2), (Bytes{0xAA, 0x00})); // 85.0 until the first conversion
    QVERIFY(c.ReadAlarm(0));
    QCOMPARE(int(t.CommBuf[1]), 0);

    QVERIFY(c.SkipRom(0));
    c.WriteThresholds(0, uint8_t(-10), 70);
    QVERIFY(c.SkipRom(0));
    c.CopyScratchpad(0);
    QVERIFY(c.MatchRom(0, rom));
    QCOMPARE(int(t.CommBuf[1]), 1);
    c.StartConversion(0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.status().value("ch0.eeprom.tl"), QString("-10"), 3000);
    QCOMPARE(rig.sim.status().value("ch0.eeprom.th"), QString("70"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.status().value("ch0.busy"), QString("0"), 3000);

    t.FlushRx();
    QVERIFY(c.SkipRom(0));
    QVERIFY(c.ReadScratchpad(0));
    const Bytes pad = decode(t, 9);
    QCOMPARE(int(int16_t(pad[1] << 8 | pad[0])), 43); // 21.5 °C
    QCOMPARE(int(int8_t(pad[2])), 70);
    QCOMPARE(int(int8_t(pad[3])), -10);
}

void TestBoardLink::masterSlaveAddressing() {
    Rig rig(1, {"--address", "130"});
    QVERIFY(rig.sim.started());
    for (int name : {128, 131, 255}) {
        rig.settings.SlaveName = name;
        rig.transport.FlushRx();
        QVERIFY2(!rig.commands.CheckBoard(), qPrintable(QString("a board named 130 answered %1").arg(name)));
    }
    rig.settings.SlaveName = 130;
    rig.transport.FlushRx();
    QVERIFY(rig.commands.CheckBoard());
    QCOMPARE(int(rig.transport.CommBuf[1]), 1);
    QVERIFY(rig.commands.ReadRomCode(1));
}

void TestBoardLink::emptyLineAndSilentBoard_data() {
    everyCommand_data();
}

void TestBoardLink::emptyLineAndSilentBoard() {
    QFETCH(int, mode);
    Rig rig(mode, {"--exec", "present 1 0"});
    QVERIFY(rig.sim.started());
    rig.transport.FlushRx();
    QVERIFY(rig.commands.ReadRomCode(1));
    QCOMPARE(decode(rig.transport, 8), Bytes(8, 0));
    QVERIFY(rig.commands.SkipRom(1));
    QCOMPARE(int(rig.transport.CommBuf[1]), 0); // nobody answered the reset

    QCOMPARE(rig.sim.command("silent 1"), QString("ok silent 1"));
    rig.transport.FlushRx();
    QVERIFY(!rig.commands.CheckBoard());
    QCOMPARE(rig.sim.command("silent 0"), QString("ok silent 0"));
    rig.transport.FlushRx();
    QVERIFY(rig.commands.CheckBoard());
}

QTEST_GUILESS_MAIN(TestBoardLink)
#include "test_boardlink.moc"
