// Several boards on one line: only the addressed board answers, control lines reach the board they name.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/boardbus.h"

#include <QTest>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {
const SimTime kStart = SimTime{} + 1000s;

// Boards at 130, 131 and 140 on a pseudo-terminal (both modes served).
struct Bus {
    Bus() { bus.powerUp(kStart); }

    QByteArray send(const QByteArray& bytes) {
        QByteArray out;
        for (char byte : bytes) {
            bool framed = false;
            for (std::uint8_t b : bus.receive(static_cast<std::uint8_t>(byte), false, kStart, framed))
                out.append(static_cast<char>(b));
        }
        return out;
    }
    // A request to one board, then the poll for its reply: what came back to each.
    QByteArray query(int address, const QByteArray& request) {
        const char name = static_cast<char>(address);
        const QByteArray ack = send(QByteArray(1, name) + char(request.size()) + request);
        return ack + "|" + send(QByteArray(1, name));
    }
    std::string run(const char* line) { return bus.execute(line, kStart); }
    QString field(const char* line, const QString& key) {
        for (const QString& f : QString::fromStdString(run(line)).split(' '))
            if (f.startsWith(key + "="))
                return f.mid(key.size() + 1);
        return {};
    }

    ServerControls controls;
    BoardBus bus{LinkMode::Auto, controls, {130, 131, 140}};
};
} // namespace

class TestSimBus : public QObject {
    Q_OBJECT

private slots:
    // Each board acknowledges and answers its own frames only; the others skip them by their length byte, even
    // when a request byte has the value of their address's low bits.
    void onlyTheAddressedBoardAnswers_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("130") << 130 << QByteArray::fromHex("06") + "|" + QByteArray::fromHex("01");
        QTest::newRow("131") << 131 << QByteArray::fromHex("06") + "|" + QByteArray::fromHex("01");
        QTest::newRow("140") << 140 << QByteArray::fromHex("06") + "|" + QByteArray::fromHex("01");
        QTest::newRow("nobody at 128") << 128 << QByteArray("|");
        QTest::newRow("nobody at 255") << 255 << QByteArray("|");
    }
    void onlyTheAddressedBoardAnswers() {
        QFETCH(int, address);
        QFETCH(QByteArray, answer);
        Bus b;
        QCOMPARE(b.query(address, "K"), answer);
    }

    // Every sensor on the bus has its own ROM code: the first board keeps the defaults, the others carry their
    // address in ROM byte 6, with a CRC that fits.
    void romCodesDiffer() {
        Bus b;
        QCOMPARE(b.field("status", "ch0.rom"), QString("104D2A6101080043"));
        const QString rom131 = b.field("board 131 status", "ch0.rom");
        const QString rom140 = b.field("board 140 status", "ch1.rom");
        QCOMPARE(rom131.mid(0, 12), QString("104D2A610108"));
        QCOMPARE(rom131.mid(12, 2), QString("83"));
        QCOMPARE(rom140.mid(12, 2), QString("8C"));
        // The board's own reply to Read ROM carries the same code, so the CRC is the sensor's.
        const QByteArray reply = b.query(131, QByteArray::fromHex("214C00")).split('|').last();
        QCOMPARE(reply.size(), 16);
        QString fromWire;
        for (int i = 0; i < 8; ++i)
            fromWire += QString::asprintf("%02X", (reply[2 * i + 1] << 4) | reply[2 * i]);
        QCOMPARE(fromWire, rom131);
    }

    // Point to point there is no address: the first board alone answers, or every board would talk at once.
    void pointToPointIsTheFirstBoards() {
        Bus b;
        QCOMPARE(b.send("K"), QByteArray::fromHex("01"));
        QCOMPARE(b.run("silent 1"), std::string("ok silent 1"));
        QCOMPARE(b.send("K"), QByteArray());
        QCOMPARE(b.query(131, "K"), QByteArray::fromHex("06") + "|" + QByteArray::fromHex("01"));
    }

    // "board N" routes a command; errors change nothing, and two boards never share an address.
    void controlLinesNameTheirBoard_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("boards"); // the addresses afterwards
        QTest::newRow("list") << QByteArray("boards") << QByteArray("ok boards 130 131 140")
                              << QByteArray("130 131 140");
        QTest::newRow("to one board") << QByteArray("board 140 k 0") << QByteArray("ok k 0")
                                      << QByteArray("130 131 140");
        QTest::newRow("rename one") << QByteArray("board 131  address 0x90") << QByteArray("ok address 144")
                                    << QByteArray("130 144 140");
        QTest::newRow("rename onto another")
            << QByteArray("board 131 address 140") << QByteArray("error address: 140 is another board's")
            << QByteArray("130 131 140");
        QTest::newRow("the default onto another")
            << QByteArray("address 131") << QByteArray("error address: 131 is another board's")
            << QByteArray("130 131 140");
        QTest::newRow("no such board") << QByteArray("board 129 status")
                                       << QByteArray("error board: no board at address '129'")
                                       << QByteArray("130 131 140");
        QTest::newRow("not a number") << QByteArray("board x1 status")
                                      << QByteArray("error board: no board at address 'x1'")
                                      << QByteArray("130 131 140");
        QTest::newRow("no command") << QByteArray("board 131") << QByteArray("error usage: board N COMMAND")
                                    << QByteArray("130 131 140");
    }
    void controlLinesNameTheirBoard() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, boards);
        Bus b;
        QCOMPARE(QByteArray::fromStdString(b.run(line.constData())), answer);
        QCOMPARE(QByteArray::fromStdString(b.run("boards")), "ok boards " + boards);
        QCOMPARE(b.field("board 130 status", "k"), QString("1"));
        QCOMPARE(b.field("board 140 status", "k"), line.endsWith("k 0") ? QString("0") : QString("1"));
    }
};

QTEST_GUILESS_MAIN(TestSimBus)
#include "test_sim_bus.moc"
