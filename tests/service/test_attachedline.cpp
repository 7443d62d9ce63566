// What the window says of a holder whose line is not the one it would open: what the holder uses, and what to choose.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/attachedline.h"

#include <QtTest>

using namespace es1wr;

class TestAttachedLine : public QObject {
    Q_OBJECT
private slots:
    void mismatchInWords();
};

void TestAttachedLine::mismatchInWords() {
    using B = LinkSettings::Baud;
    using M = LinkSettings::Mode;
    const std::array<QString, 3> modes{QStringLiteral("Point to Point"), QStringLiteral("MRV 07"),
                                       QStringLiteral("generic")};
    const QString holder = QStringLiteral("es1wr-cli watch (pid 42)");
    const struct {
        const char* name;
        B heldBaud;
        M heldMode;
        LinkSettings wanted;
        QString said;
    } cases[]{
        {"the same line", B::Rate19200, M::PointToPoint, {1, B::Rate19200, M::PointToPoint, 128}, {}},
        // Any address of a bus: the holder polls the window's board for it.
        {"another board of the bus", B::Rate9600, M::MasterSlave, {2, B::Rate9600, M::MasterSlave, 200}, {}},
        {"baud rate",
         B::Rate9600,
         M::PointToPoint,
         {1, B::Rate19200, M::PointToPoint, 128},
         "held by es1wr-cli watch (pid 42) at 9600 baud: choose 9600 baud to attach"},
        {"mode",
         B::Rate19200,
         M::MasterSlaveRts,
         {1, B::Rate19200, M::MasterSlave, 130},
         "held by es1wr-cli watch (pid 42) in the mode generic: choose generic to attach"},
        {"both",
         B::Rate1200,
         M::PointToPoint,
         {1, B::Rate38400, M::MasterSlave, 130},
         "held by es1wr-cli watch (pid 42) at 1200 baud, in the mode Point to Point: choose 1200 baud and Point to "
         "Point to attach"},
    };
    for (const auto& c : cases) {
        DescribeReply line;
        line.baud = c.heldBaud;
        line.mode = c.heldMode;
        QCOMPARE(AttachedLine::mismatch(holder, line, c.wanted, modes), c.said);
    }
}

QTEST_GUILESS_MAIN(TestAttachedLine)
#include "test_attachedline.moc"
