// The line's scheduler through the line monitor on a scripted bus: consumers polled at their own rates, and sinks
// that come and go while the line is polled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardread.h"
#include "monitor/linemonitor.h"
#include "scriptedlink.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

LinkSettings bus() {
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = 130;
    return s;
}

// Boards that answer and have no sensor on either channel; withSensor: a sensor on channel 0 that reads 24.5 °C.
// sensorNow: asked at each search of channel 0, whether the sensor is there now (withSensor: always).
void emptyBoards(ScriptedLink& link, bool withSensor = false, std::function<bool()> sensorNow = {}) {
    link.respond([withSensor, sensorNow](const Bytes& r) -> std::optional<Bytes> {
        const Bytes rom{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
        if (r == Bytes{'K'})
            return Bytes{1};
        if (r == Bytes{'V'})
            return Bytes{3, 1};
        if (r.size() == 3 && r[1] == 'L')
            return withSensor && r[2] == 0 && (!sensorNow || sensorNow()) ? ScriptedLink::nibbles(rom) : Bytes(16, 0);
        if (!withSensor || r.size() < 3 || r[2] != 0)
            return std::nullopt;
        if (r[1] == 'S' || r[1] == 'M')
            return Bytes{1};
        if (r[1] == 'A')
            return Bytes{0};
        if (r[1] == 'W' && r.size() > 7 && r[7] == 'R')
            return ScriptedLink::nibbles(ScriptedLink::withCrc({0x31, 0x00, 75, 10, 0xFF, 0xFF, 0x0C, 0x10}));
        if (r[1] == 'W')
            return Bytes{}; // Convert T: acknowledged
        return std::nullopt;
    });
}

// One sweep of the boards as a consumer's, interleaved or not; every exchange of it as the line saw it.
std::vector<ScriptedLink::Exchange> sweepOnce(const std::vector<int32_t>& boards, bool interleave) {
    ScriptedLink link;
    emptyBoards(link, true);
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    monitor.setInterleave(interleave);
    std::atomic<size_t> results = 0;
    std::atomic<size_t> complete = 0;
    std::atomic<quint64> id = 0;
    id = monitor.addConsumer(boards, LineMonitor::Rate{milliseconds(100), true}, [&](const CycleResult& r) {
        complete += r.answering() && r.readings[0] && r.readings[0]->present && r.readings[1];
        if (++results == boards.size())
            monitor.removeConsumer(id);
    });
    monitor.start();
    for (QElapsedTimer waited;
         results < boards.size() && (waited.isValid() || (waited.start(), true)) && waited.elapsed() < 20000;)
        QTest::qWait(10);
    monitor.stop();
    if (results != boards.size() || complete != boards.size())
        return {};
    const auto lock = link.lock();
    return link.exchanges;
}

} // namespace

class TestLineScheduler : public QObject {
    Q_OBJECT
private slots:
    void consumersAtTheirOwnRates();
    void boardOfSeveralConsumersPolledOnce();
    void ownListGoesOnBesideConsumers();
    void sinkRemovedWhilePollingIsNotCalledAfter();
    void interleavedBoardsKeepTheirOwnSequence();
    void programsReadAndScanAnIdleLine();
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

// A board that a service watches every 400 ms, another watcher too, and a window at its pause of 100 ms after each
// cycle: each cycle on the line is the window's, and the watchers take theirs from the window's cycles (or the
// window takes a watcher's), at their rate; no cycle of the board runs for one of them alone.
void TestLineScheduler::boardOfSeveralConsumersPolledOnce() {
    ScriptedLink link;
    emptyBoards(link, true);
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    std::mutex mutex;
    std::map<char, std::vector<std::pair<quint64, Clock::time_point>>> taken; // sequence, when the cycle began
    const auto take = [&](char who) {
        return [&, who](const CycleResult& r) {
            std::lock_guard lock(mutex);
            QVERIFY(r.readings[0]);
            taken[who].emplace_back(r.readings[0]->sequence, Clock::now() - std::chrono::microseconds(r.microseconds));
        };
    };
    const milliseconds watch(400);
    monitor.addConsumer({130}, LineMonitor::Rate{watch, true}, take('s'));
    monitor.addConsumer({130}, LineMonitor::Rate{watch, true}, take('w'));
    monitor.addConsumer({130}, LineMonitor::Rate{LineMonitor::kCommInterval, false}, take('g'));
    monitor.start(LineMonitor::Start::ConsumersOnly);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 std::lock_guard lock(mutex);
                                 return taken['s'].size() >= 6 && taken['w'].size() >= 6;
                             }()),
                             30000);
    monitor.stop();
    std::lock_guard lock(mutex);
    const auto polled = [&] {
        const auto l = link.lock();
        return std::count_if(link.exchanges.begin(), link.exchanges.end(),
                             [](const ScriptedLink::Exchange& e) { return e.request == Bytes{'K'}; });
    }();
    QCOMPARE(polled, static_cast<qsizetype>(taken['g'].size()));
    std::set<quint64> window;
    for (const auto& [sequence, began] : taken['g'])
        window.insert(sequence);
    for (const char who : {'s', 'w'}) {
        const auto& cycles = taken[who];
        for (size_t i = 0; i < cycles.size(); ++i) {
            QVERIFY2(window.count(cycles[i].first),
                     qPrintable(QString("%1: cycle %2 the window never had").arg(who).arg(i)));
            if (i > 0)
                QVERIFY2(cycles[i].second - cycles[i - 1].second >= watch * 9 / 10 - milliseconds(1),
                         qPrintable(QString("%1: cycle %2 came too soon").arg(who).arg(i)));
        }
    }
}

// The window's own board at its pause, and a program attached to the window polling another board at its interval:
// both go on, each at its rate.
void TestLineScheduler::ownListGoesOnBesideConsumers() {
    ScriptedLink link;
    emptyBoards(link);
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    struct Count : CycleSink {
        std::mutex mutex;
        std::map<int32_t, int> cycles;
        void cycle(const CycleResult& r) override {
            std::lock_guard lock(mutex);
            ++cycles[r.id.address];
        }
        int of(int32_t address) {
            std::lock_guard lock(mutex);
            return cycles[address];
        }
    } count;
    monitor.addSink(&count);
    monitor.start();
    QTRY_VERIFY_WITH_TIMEOUT(count.of(130) >= 2, 20000);
    std::atomic<int> attached = 0;
    const quint64 id = monitor.addConsumer({131}, LineMonitor::Rate{milliseconds(300), true},
                                           [&attached](const CycleResult&) { ++attached; });
    const int own = count.of(130);
    QTRY_VERIFY_WITH_TIMEOUT(attached >= 4 && count.of(130) >= own + 8, 20000);
    monitor.removeConsumer(id);
    monitor.stop();
    monitor.removeSink(&count);
    // Board 131 was polled for the consumer alone (one cycle may have been under way when it went).
    QVERIFY(count.of(131) <= attached + 1);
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

// Interleaved on a bus, each board sees exactly its own sequence of a cycle without interleaving, its poll no sooner
// than 10 ms after its acknowledgement; the exchanges never overlap (a request goes out only once the last exchange
// has ended, so nothing else is on the line during a board's FlushRx), and the boards did share the waits.
void TestLineScheduler::interleavedBoardsKeepTheirOwnSequence() {
    const std::vector<int32_t> boards{130, 131, 132, 133, 134};
    const auto alone = sweepOnce(boards, false);
    const auto shared = sweepOnce(boards, true);
    QVERIFY(!alone.empty() && !shared.empty()); // every board answered, its sensor read whole
    const auto sequences = [](const std::vector<ScriptedLink::Exchange>& exchanges) {
        std::map<int32_t, std::vector<ScriptedLink::Exchange>> bySlave;
        for (const auto& e : exchanges)
            bySlave[e.slave].push_back(e);
        return bySlave;
    };
    const auto own = sequences(alone);
    const auto mixed = sequences(shared);
    QCOMPARE(mixed.size(), boards.size());
    for (const auto& [slave, sequence] : mixed) {
        const auto& reference = own.at(slave);
        QCOMPARE(sequence.size(), reference.size());
        for (size_t i = 0; i < sequence.size(); ++i) {
            QCOMPARE(sequence[i].request, reference[i].request);
            QCOMPARE(sequence[i].wanted, reference[i].wanted);
            QCOMPARE(sequence[i].received, reference[i].received);
            // A poll for a reply: the board's acknowledgement came at least 10 ms before.
            if (sequence[i].request.empty() && sequence[i].wanted > 0)
                QVERIFY(sequence[i].started - sequence[i - 1].ended >= milliseconds(10));
        }
    }
    int switches = 0; // a request answered, then another board's exchange before its poll
    for (size_t i = 1; i < shared.size(); ++i) {
        QVERIFY(shared[i].started >= shared[i - 1].ended);
        switches +=
            !shared[i - 1].request.empty() && shared[i - 1].wanted == 1 && shared[i].slave != shared[i - 1].slave;
    }
    QVERIFY(switches > 0);
    // Without interleaving, a board's exchanges come all together.
    for (size_t i = 1; i < alone.size(); ++i)
        if (alone[i].slave != alone[i - 1].slave)
            QVERIFY(alone[i].request.empty() && alone[i].wanted == 0); // its FlushRx opens the next board's cycle
}

// A monitor that waits for consumers polls nothing of its own. A program's read of a board: a sweep that starts the
// conversions, the conversion time, a sweep that reads; a sensor that appears only in the second sweep gets its
// board one more cycle, a conversion time later. A scan on that idle line runs at once.
void TestLineScheduler::programsReadAndScanAnIdleLine() {
    ScriptedLink link;
    std::atomic<int> searches = 0;
    emptyBoards(link, true, [&] { return ++searches > 1; });
    QTemporaryDir state;
    LineMonitor monitor(link);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies")));
    monitor.setSettings(bus());
    monitor.setConversionTime(milliseconds(200));
    monitor.start(LineMonitor::Start::ConsumersOnly);
    QTest::qWait(300);
    {
        const auto lock = link.lock();
        QVERIFY(link.exchanges.empty());
    }
    std::mutex mutex;
    std::optional<std::vector<CycleResult>> read;
    {
        const milliseconds conversion(200);
        BoardRead reading(
            monitor, {130},
            [&](std::vector<CycleResult> results) {
                std::lock_guard lock(mutex);
                read = std::move(results);
            },
            conversion);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     std::lock_guard lock(mutex);
                                     return read.has_value();
                                 }()),
                                 20000);
        QCOMPARE(read->size(), size_t(1));
        QVERIFY(read->front().complete());
        QCOMPARE(read->front().readings[0]->celsius(), 24.5);
        // Three cycles (a K each, after the FlushRx that opens the cycle); each began no sooner than the
        // conversion time after the cycle before ended.
        const auto lock = link.lock();
        std::vector<size_t> checks;
        for (size_t i = 0; i < link.exchanges.size(); ++i)
            if (link.exchanges[i].request == Bytes{'K'})
                checks.push_back(i);
        QCOMPARE(checks.size(), size_t(3));
        for (size_t i = 1; i < checks.size(); ++i) {
            const auto& flush = link.exchanges[checks[i] - 1];
            QVERIFY(flush.request.empty() && flush.wanted == 0);
            QVERIFY(flush.started - link.exchanges[checks[i] - 2].ended >= conversion - milliseconds(1));
        }
    }
    std::vector<int32_t> found;
    QString why = QStringLiteral("not finished");
    connect(&monitor, &LineMonitor::scanFound, this,
            [&](quint64, const CycleResult& r) { found.push_back(r.id.address); });
    connect(&monitor, &LineMonitor::scanFinished, this, [&](quint64, const QString& w) { why = w; });
    monitor.startScan({131, 132});
    QTRY_VERIFY_WITH_TIMEOUT(why != QStringLiteral("not finished"), 20000);
    QCOMPARE(why, QString());
    QCOMPARE(found, (std::vector<int32_t>{131, 132}));
    monitor.stop();
}

QTEST_GUILESS_MAIN(TestLineScheduler)
#include "test_linescheduler.moc"
