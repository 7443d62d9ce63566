// The converter model of the virtual board: when the bytes off the wire reach the host.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/usbconverter.h"

#include <QTest>

#include <cmath>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {
const SimTime kStart = SimTime{} + 1000s;

SimTime at(double ms) {
    return kStart + std::chrono::microseconds(std::llround(ms * 1000)); // whole microseconds: 0.1 × 61 is 6.1
}
} // namespace

class TestSimUsbConverter : public QObject {
    Q_OBJECT

private slots:
    // Bytes come off the wire at the given moments; at each moment checked, the host holds so many of them. The
    // moments are checked in order, each after every byte that came before it.
    void release_data() {
        QTest::addColumn<int>("timer");
        QTest::addColumn<bool>("running"); // ticking since the start, as on a real chip
        QTest::addColumn<int>("packet");
        QTest::addColumn<QList<double>>("arrivals");
        QTest::addColumn<QList<double>>("checkAt");
        QTest::addColumn<QList<int>>("delivered");

        QList<double> backToBack; // 63 bytes, 0.1 ms apart
        for (int i = 0; i < 63; ++i)
            backToBack << 0.1 * i;
        QList<double> scratchpad; // 18 bytes at 19200 baud with the ninth bit: 0.573 ms each
        for (int i = 0; i < 18; ++i)
            scratchpad << 0.573 * i;

        QTest::newRow("timer 0: each byte as it comes")
            << 0 << false << 62 << QList<double>{0, 5} << QList<double>{0, 5} << QList<int>{1, 2};
        QTest::newRow("one byte waits the whole timer")
            << 16 << false << 62 << QList<double>{0} << QList<double>{0, 15.99, 16} << QList<int>{0, 0, 1};
        QTest::newRow("a reply goes in one piece, timed from its first byte")
            << 16 << false << 62 << scratchpad << QList<double>{9.75, 15.99, 16} << QList<int>{0, 0, 18};
        QTest::newRow("a full packet goes at once, the next byte starts a packet of its own")
            << 16 << false << 62 << backToBack << QList<double>{6.1, 6.2, 22.19, 22.2} << QList<int>{62, 62, 62, 63};
        QTest::newRow("a byte after the timer ran out waits a timer of its own")
            << 4 << false << 62 << QList<double>{0, 5} << QList<double>{4, 8.99, 9} << QList<int>{1, 1, 2};
        QTest::newRow("a byte that comes as the timer runs out goes in the next packet")
            << 4 << false << 62 << QList<double>{0, 4} << QList<double>{4, 7.99, 8} << QList<int>{1, 1, 2};
        QTest::newRow("a small packet") << 255 << false << 16 << backToBack.mid(0, 17)
                                        << QList<double>{1.5, 1.6, 256.59, 256.6} << QList<int>{16, 16, 16, 17};

        QList<double> lateScratchpad; // the same reply, its first byte 10 ms after the start
        for (double t : scratchpad)
            lateScratchpad << 10 + t;
        QTest::newRow("running: a byte waits for the next tick")
            << 16 << true << 62 << QList<double>{5} << QList<double>{15.99, 16} << QList<int>{0, 1};
        QTest::newRow("running: idle ticks go on, a byte waits for the one after it")
            << 16 << true << 62 << QList<double>{40} << QList<double>{47.99, 48} << QList<int>{0, 1};
        QTest::newRow("running: a reply across a tick comes in two pieces a timer apart")
            << 16 << true << 62 << lateScratchpad << QList<double>{15.99, 16, 31.99, 32} << QList<int>{0, 11, 11, 18};
        QTest::newRow("running: a full packet starts the timer again")
            << 16 << true << 62 << backToBack << QList<double>{6.1, 22.09, 22.1} << QList<int>{62, 62, 63};
    }
    void release() {
        QFETCH(int, timer);
        QFETCH(bool, running);
        QFETCH(int, packet);
        QFETCH(QList<double>, arrivals);
        QFETCH(QList<double>, checkAt);
        QFETCH(QList<int>, delivered);
        UsbConverter converter{std::chrono::milliseconds(timer), static_cast<std::size_t>(packet),
                               running ? UsbConverter::Timer::FreeRunning : UsbConverter::Timer::FromFirstByte, kStart};
        int host = 0;
        qsizetype next = 0;
        for (qsizetype i = 0; i < checkAt.size(); ++i) {
            for (; next < arrivals.size() && at(arrivals[next]) <= at(checkAt[i]); ++next)
                converter.receive(static_cast<std::uint8_t>(next), at(arrivals[next]));
            std::deque<std::uint8_t>& bytes = converter.toHost(at(checkAt[i]));
            for (; !bytes.empty(); bytes.pop_front(), ++host)
                QCOMPARE(int(bytes.front()), host); // in order, none lost or doubled
            QVERIFY2(host == delivered[i], qPrintable(QStringLiteral("at %1 ms: %2").arg(checkAt[i]).arg(host)));
            // While bytes are held, the serving loop is told when to come back for them.
            const std::optional<SimTime> release = converter.releaseAt();
            QCOMPARE(release.has_value(), host < next);
            if (release)
                QVERIFY(*release > at(checkAt[i]));
        }
    }

    // A hang-up loses what the converter held: nothing of it reaches the program on the new line.
    void clearDropsHeldBytes() {
        UsbConverter converter{16ms};
        converter.receive(1, at(0));
        converter.clear();
        QVERIFY(!converter.releaseAt());
        QVERIFY(converter.toHost(at(100)).empty());
        converter.receive(2, at(200));
        QCOMPARE(converter.toHost(at(216)), std::deque<std::uint8_t>{2});
    }
};

QTEST_GUILESS_MAIN(TestSimUsbConverter)
#include "test_sim_usbconverter.moc"
