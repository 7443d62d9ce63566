// The line's scheduler through the line monitor on a scripted bus: consumers polled at their own rates, and sinks
// that come and go while the line is polled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linemonitor.h"
#include "scriptedlink.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Boards that answer and have no sensor on either channel.
void emptyBoards(ScriptedLink& link) {
    link.respond([](const Bytes& r) -> std::optional<Bytes> {
        if (r == Bytes{'K'})
            return Bytes{1};
        if (r == Bytes{'V'})
            return Bytes{3, 1};
        if (r.size() == 3 && r[1] == 'L')
            return Bytes(16, 0);
        return std::nullopt;
    });
}

LinkSettings bus() {
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = 130;
    return s;
}

} // namespace

class TestLineScheduler : public QObject {
    Q_OBJECT
private slots:
    void consumersAtTheirOwnRates();
    void sinkRemovedWhilePollingIsNotCalledAfter();
};

// Two consumers: board 130 every 100 ms, board 131 every 400 ms, each from the start of its sweep. Neither is polled
// sooner than its rate asks, and the faster one is polled more often.
void TestLineScheduler::consumersAtTheirOwnRates() {
    ScriptedLink link;
    emptyBoards(link);
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    std::mutex mutex;
    std::map<int32_t, std::vector<Clock::time_point>> starts;
    const auto record = [&](const CycleResult& r) {
        std::lock_guard lock(mutex);
        QVERIFY(r.answering());
        starts[r.id.address].push_back(Clock::now() - std::chrono::microseconds(r.microseconds));
    };
    const std::map<int32_t, milliseconds> rate{{130, milliseconds(100)}, {131, milliseconds(400)}};
    for (const auto& [address, interval] : rate)
        monitor.addConsumer({address}, LineMonitor::Rate{interval, true}, record);
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 std::lock_guard lock(mutex);
                                 return starts[131].size() >= 4;
                             }()),
                             20000);
    monitor.stop();
    std::lock_guard lock(mutex);
    QVERIFY(starts[130].size() > starts[131].size());
    for (const auto& [address, interval] : rate)
        for (size_t i = 1; i < starts[address].size(); ++i)
            QVERIFY2(starts[address][i] - starts[address][i - 1] >= interval - milliseconds(1),
                     qPrintable(QString("board %1, cycle %2").arg(address).arg(i)));
    // Each cycle went to its board alone, and every board polled was a consumer's.
    QCOMPARE(starts.size(), size_t(2));
}

// A sink removed while the line is polled is not called once removeSink() has returned, even when a call to it was
// under way at that moment; a sink added meanwhile gets the cycles from then on.
void TestLineScheduler::sinkRemovedWhilePollingIsNotCalledAfter() {
    ScriptedLink link;
    emptyBoards(link);
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    struct Slow : CycleSink {
        std::atomic<int> calls = 0;
        std::atomic<bool> inCall = false;
        void cycle(const CycleResult&) override {
            inCall = true;
            std::this_thread::sleep_for(milliseconds(30)); // a call under way when the sink is removed
            ++calls;
            inCall = false;
        }
    } slow;
    struct Count : CycleSink {
        std::atomic<int> calls = 0;
        void cycle(const CycleResult&) override { ++calls; }
    } later;
    monitor.addSink(&slow);
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(slow.calls >= 2, 20000);
    for (int round = 0; round < 3; ++round) {
        monitor.addSink(&slow);
        // Removed while a cycle's call to it is under way.
        QTRY_VERIFY_WITH_TIMEOUT(slow.inCall, 20000);
        monitor.removeSink(&slow);
        const int atRemoval = slow.calls;
        monitor.addSink(&later);
        QTest::qWait(150);
        QCOMPARE(int(slow.calls), atRemoval);
    }
    QVERIFY(later.calls > 0);
    monitor.stop();
}

QTEST_GUILESS_MAIN(TestLineScheduler)
#include "test_linescheduler.moc"
