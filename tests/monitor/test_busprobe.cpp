// The bus probe a scan is made of: one exchange per address, no FlushRx, and any answer counts as a board.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linemonitor.h"
#include "scriptedlink.h"

#include <QtTest>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;

class TestBusProbe : public QObject {
    Q_OBJECT
private slots:
    void oneExchangePerAddress();
    void pointToPointSendsNothing();
};

void TestBusProbe::oneExchangePerAddress() {
    ScriptedLink link;
    LineMonitor monitor(link);
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.baud = LinkSettings::Baud::Rate38400;
    s.slaveAddress = 200;
    monitor.setSettings(s);
    link.reply({});        // 128: nobody
    link.reply({6});       // 129: the acknowledgement
    link.reply({1, 3, 1}); // 130: a reply an interrupted query left pending comes first
    link.reply({});        // 131: nobody
    QCOMPARE(monitor.probe(128), false);
    QCOMPARE(monitor.probe(129), true);
    QCOMPARE(monitor.probe(130), true);
    QCOMPARE(monitor.probe(131), false);

    const auto lock = link.lock();
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 6, 1}}));
    QCOMPARE(link.exchanges.size(), size_t(4));
    for (int32_t i = 0; i < 4; ++i) {
        const ScriptedLink::Exchange& e = link.exchanges[static_cast<size_t>(i)];
        QCOMPARE(e.slave, 128 + i);
        QCOMPARE(e.wanted, 1);
        QCOMPARE(e.request, Bytes{'K'});
    }
    // The settings keep their own address for the cycles that follow.
    QCOMPARE(monitor.settings().slaveAddress, 200);
}

void TestBusProbe::pointToPointSendsNothing() {
    ScriptedLink link;
    LineMonitor monitor(link);
    link.reply({1});
    QCOMPARE(monitor.probe(128), false);
    const auto lock = link.lock();
    QVERIFY(link.requests.empty());
    QVERIFY(link.exchanges.empty());
    QCOMPARE(link.pendingReplies(), size_t(1));
}

QTEST_GUILESS_MAIN(TestBusProbe)
#include "test_busprobe.moc"
