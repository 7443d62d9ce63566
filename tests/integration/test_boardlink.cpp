// The real link library, transport and board commands against the virtual board on a pseudo-terminal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "blockingcommands.h"
#include "link/linktransport.h"
#include "link/lnkioport.h"
#include "simprocess.h"

#include <QtTest>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;

namespace {

template <size_t N> QString hex(const std::array<uint8_t, N>& b) {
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
    LinkTransport transport{port};
    BlockingCommands commands{transport};

    explicit Rig(int mode, const QStringList& simArguments = {}) : sim(simArguments) {
        port.setDevice(1, sim.link());
        settings.mode = static_cast<LinkSettings::Mode>(mode);
        transport.setSettings(settings);
        port.LinkOpen(1, code(settings.baud), mode);
    }
    void address(int slave) {
        settings.slaveAddress = slave;
        transport.setSettings(settings);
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
    BlockingCommands& c = rig.commands;
    LinkTransport& t = rig.transport;

    t.flushRx();
    QCOMPARE(c.checkBoard(), uint8_t(1));
    QCOMPARE(c.readFwRelease(), (FirmwareRelease{7, 2}));

    const auto rom = c.readRomCode(0);
    QVERIFY(rom.complete);
    QVERIFY(rom.value.crcOk());
    QCOMPARE(hex(rom.value.bytes), rig.sim.status().value("ch0.rom"));

    QVERIFY(c.skipRom(0));
    const auto first = c.readScratchpad(0);
    QVERIFY(first.complete && first.value.crcOk());
    QCOMPARE(hex(first.value.bytes), rig.sim.status().value("ch0.scratchpad"));
    QCOMPARE(first.value.temperatureHalfDegrees(), int16_t(0xAA)); // 85.0 until the first conversion
    QCOMPARE(c.readAlarm(0), false);

    QVERIFY(c.skipRom(0));
    c.writeThresholds(0, Thresholds{70, -10});
    QVERIFY(c.skipRom(0));
    c.copyScratchpad(0);
    QVERIFY(c.matchRom(0, rom.value));
    c.startConversion(0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.status().value("ch0.eeprom.tl"), QString("-10"), 3000);
    QCOMPARE(rig.sim.status().value("ch0.eeprom.th"), QString("70"));
    // Point to point nothing acknowledges the conversion: the board has it once its bytes have crossed the wire.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.status().value("ch0.reading"), QString("21.50"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.status().value("ch0.busy"), QString("0"), 3000);

    t.flushRx();
    QVERIFY(c.skipRom(0));
    const auto pad = c.readScratchpad(0);
    QVERIFY(pad.complete && pad.value.crcOk());
    QCOMPARE(pad.value.temperatureHalfDegrees(), int16_t(43)); // 21.5 °C
    QCOMPARE(int(pad.value.th()), 70);
    QCOMPARE(int(pad.value.tl()), -10);
}

void TestBoardLink::masterSlaveAddressing() {
    Rig rig(1, {"--address", "130"});
    QVERIFY(rig.sim.started());
    for (int name : {128, 131, 255}) {
        rig.address(name);
        rig.transport.flushRx();
        QVERIFY2(!rig.commands.checkBoard(), qPrintable(QString("a board named 130 answered %1").arg(name)));
    }
    rig.address(130);
    rig.transport.flushRx();
    QCOMPARE(rig.commands.checkBoard(), uint8_t(1));
    QVERIFY(rig.commands.readRomCode(1).complete);
}

void TestBoardLink::emptyLineAndSilentBoard_data() {
    everyCommand_data();
}

void TestBoardLink::emptyLineAndSilentBoard() {
    QFETCH(int, mode);
    Rig rig(mode, {"--exec", "present 1 0"});
    QVERIFY(rig.sim.started());
    rig.transport.flushRx();
    const auto rom = rig.commands.readRomCode(1);
    QVERIFY(rom.complete);
    QVERIFY(!rom.value.present());
    QVERIFY(!rig.commands.skipRom(1)); // nobody answered the reset: the board says 0
    QCOMPARE(rig.transport.replyCount(), 1);
    QCOMPARE(int(rig.transport.reply(1)[0]), 0);

    QCOMPARE(rig.sim.command("silent 1"), QString("ok silent 1"));
    rig.transport.flushRx();
    QVERIFY(!rig.commands.checkBoard());
    QCOMPARE(rig.sim.command("silent 0"), QString("ok silent 0"));
    rig.transport.flushRx();
    QVERIFY(rig.commands.checkBoard());
}

QTEST_GUILESS_MAIN(TestBoardLink)
#include "test_boardlink.moc"
