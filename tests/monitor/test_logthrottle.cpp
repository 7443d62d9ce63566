// One throttle for floods of like log lines: the burst that passes, the count once an interval, and a flood's tail.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/logthrottle.h"

#include <QtTest>

#include <optional>

using namespace es1wr;
using std::chrono::seconds;

class TestLogThrottle : public QObject {
    Q_OBJECT
private slots:
    void floodOncePerInterval();
    void floodTailSummedUpOnce_data();
    void floodTailSummedUpOnce();
};

namespace {
const auto t0 = LogThrottle::Clock::time_point{} + seconds(1000);
}

// Lines of one kind pass up to their burst in an interval; beyond it one notice, then a count once per interval,
// until a whole interval passes without one.
void TestLogThrottle::floodOncePerInterval() {
    using V = LogThrottle::Verdict;
    LogThrottle throttle(seconds(60));
    QList<V> verdicts;
    for (int i = 0; i < 200; ++i)
        verdicts << throttle.admit("a", 2, QString("line %1").arg(i), t0 + seconds(i / 10));
    QCOMPARE(verdicts.mid(0, 4), (QList<V>{V::Log, V::Log, V::FloodStart, V::Hold}));
    QCOMPARE(verdicts.count(V::Log), 2);
    QCOMPARE(throttle.admit("b", 2, "other kind", t0), V::Log); // each kind on its own
    QVERIFY(throttle.takeSummaries(t0 + seconds(59)).empty());
    const auto summaries = throttle.takeSummaries(t0 + seconds(60));
    QCOMPARE(summaries.size(), size_t(1));
    QCOMPARE(summaries[0].key, QString("a"));
    QCOMPARE(summaries[0].count, 198);
    QCOMPARE(summaries[0].last, QString("line 199"));
    // Still flooding: the next interval's lines are counted, not logged.
    QCOMPARE(throttle.admit("a", 2, "line 200", t0 + seconds(61)), V::Hold);
    QCOMPARE(throttle.takeSummaries(t0 + seconds(120)).at(0).count, 1);
    // A quiet interval ends the flood.
    QVERIFY(throttle.takeSummaries(t0 + seconds(180)).empty());
    QCOMPARE(throttle.admit("a", 2, "line 201", t0 + seconds(200)), V::Log);
}

void TestLogThrottle::floodTailSummedUpOnce_data() {
    QTest::addColumn<int>("tickAfter");  // seconds after the flood's start; -1: no tick, the program ends
    QTest::addColumn<bool>("endsEarly"); // the program ends before the interval is over
    QTest::newRow("the cycle after the interval") << 61 << false;
    QTest::newRow("a tick long after") << 600 << false;
    QTest::newRow("the end within the interval") << 30 << true;
    QTest::newRow("the end without any tick") << -1 << true;
}

// A flood, then silence: the lines held back after the last one logged are told once, by the first tick after the
// interval or at the end, whichever comes first, and never again.
void TestLogThrottle::floodTailSummedUpOnce() {
    QFETCH(int, tickAfter);
    QFETCH(bool, endsEarly);
    QStringList told;
    {
        std::optional<LogThrottle> throttle;
        throttle.emplace(seconds(60), [&told](const LogThrottle::Summary& s) {
            told << QString("%1: %2, the latest %3").arg(s.key).arg(s.count).arg(s.last);
        });
        for (int i = 0; i < 5; ++i)
            throttle->admit("sensor", 1, QString("refusal %1").arg(i), t0 + seconds(i));
        throttle->tick(t0 + seconds(59)); // within the interval: nothing yet
        QCOMPARE(told, QStringList());
        if (tickAfter >= 0) {
            throttle->tick(t0 + seconds(tickAfter));
            throttle->tick(t0 + seconds(tickAfter + 1));
            QCOMPARE(told, endsEarly ? QStringList() : QStringList{"sensor: 4, the latest refusal 4"});
            if (!endsEarly)
                throttle->tick(t0 + seconds(tickAfter + 300)); // a quiet interval: the flood is over, nothing more
        }
        throttle.reset(); // the end
    }
    QCOMPARE(told, QStringList{"sensor: 4, the latest refusal 4"});
}

QTEST_MAIN(TestLogThrottle)
#include "test_logthrottle.moc"
