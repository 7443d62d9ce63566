// The link library against the paced virtual board: a long request at a low rate is still answered, the wait for
// the first reply byte starting where the request has crossed the wire, not where it was written.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linktransport.h"
#include "link/lnkioport.h"
#include "lnkio.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <chrono>

using namespace es1wr;

namespace {
constexpr int kWaitMs = 5000;
} // namespace

class TestSimLinkPacing : public QObject {
    Q_OBJECT

private slots:
    void longFrameAtEveryRate_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mode");
        constexpr int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400}; // the baud codes 1..6
        for (int mode : {0, 1, 2})
            for (int code = 1; code <= 6; ++code)
                QTest::addRow("mode %d, %d baud", mode, kRates[code - 1]) << code << mode;
    }
    // Match ROM with the board's own code: 19 bytes on the wire point to point (158 ms at 1200 baud), answered
    // after the board's 1-Wire work within the program's 50 ms from the request's end; in master-slave a frame of
    // 21 bytes (190 ms), acknowledged, then the poll gives the presence-and-match byte.
    void longFrameAtEveryRate() {
        QFETCH(int, code);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString link = dir.filePath("board");
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(qEnvironmentVariable("ES1WR_SIM"), {"--link", link, "--collisions", "fail"});
        QVERIFY(sim.waitForStarted(kWaitMs));
        QDeadlineTimer started(kWaitMs);
        while (!sim.canReadLine() && !started.hasExpired())
            sim.waitForReadyRead(50);
        QVERIFY(sim.canReadLine());

        QCOMPARE(LinkSetDevice(1, QFile::encodeName(link).constData()), 0);
        QCOMPARE(LinkOpen(1, code, mode), 0);
        const QByteArray matchRom = QByteArray("!M\0", 3) + QByteArray::fromHex("00010D040A02010601000800000003 04");
        if (mode == 0) {
            // The program's own query: its time-out for the answer runs from the end of the request's wire time.
            LnkioPort port;
            LinkTransport transport(port);
            transport.setSettings(LinkSettings::fromCodes(1, code, mode, 0));
            const auto* bytes = reinterpret_cast<const uint8_t*>(matchRom.constData());
            QVERIFY(transport.query(std::span(bytes, std::size_t(matchRom.size())), 1));
            QCOMPARE(int(transport.reply(1)[0]), 1);
            QCOMPARE(LinkOpen(1, 0, 0), -1); // bad settings: lets the line go
            sim.write("quit\n");
            QVERIFY(sim.waitForFinished(kWaitMs));
            return;
        }
        std::array<uint8_t, 256> buf{};
        buf[0] = 1;
        buf[1] = static_cast<uint8_t>(matchRom.size());
        std::copy(matchRom.begin(), matchRom.end(), buf.begin() + 2);
        QCOMPARE(LinkExchange(128, buf.data()), 1);
        QCOMPARE(int(buf[1]), 0x06);
        buf[0] = 1;
        buf[1] = 0;
        QCOMPARE(LinkExchange(128, buf.data()), 1);
        QCOMPARE(int(buf[1]), 1);
        QCOMPARE(LinkOpen(1, 0, 0), -1); // bad settings: lets the line go

        sim.write("quit\n");
        QVERIFY(sim.waitForFinished(kWaitMs));
        QCOMPARE(sim.exitCode(), 0); // no collision
    }
};

QTEST_GUILESS_MAIN(TestSimLinkPacing)
#include "test_sim_linkpacing.moc"
