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
    link.reply({6});       // 132: an answer, but the line hung up in that exchange
    using Probe = LineMonitor::Probe;
    QCOMPARE(monitor.probe(128), Probe::Silent);
    QCOMPARE(monitor.probe(129), Probe::Answered);
    QCOMPARE(monitor.probe(130), Probe::Answered);
    QCOMPARE(monitor.probe(131), Probe::Silent);
    // A line that is not up asked nobody: neither silence nor an answer counts.
    link.linkStatus.code = LinkStatus::Code::HungUp;
    QCOMPARE(monitor.probe(132), Probe::LineLost);

    const auto lock = link.lock();
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 6, 1}}));
    QCOMPARE(link.exchanges.size(), size_t(5));
    for (int32_t i = 0; i < 5; ++i) {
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
    QCOMPARE(monitor.probe(128), LineMonitor::Probe::Silent);
    const auto lock = link.lock();
    QVERIFY(link.requests.empty());
    QVERIFY(link.exchanges.empty());
    QCOMPARE(link.pendingReplies(), size_t(1));
}

QTEST_GUILESS_MAIN(TestBusProbe)
#include "test_busprobe.moc"
