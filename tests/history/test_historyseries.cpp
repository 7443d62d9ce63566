// The lines a history chart draws for a range: points, at most a min/max pair per pixel column, breaks where the
// sensor was absent or nothing was recorded, TH and TL as steps, alarm spans, and the line drawn on to now.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyseries.h"

#include <QtTest>

using namespace es1wr;

namespace {

// Rows as text, seconds from 0: "10 21.5" a reading (TH 30, TL 10), "10 21.5 31 9" with thresholds, a trailing
// "a" for the alarm, "10 -" no sensor.
HistoryRow parseRow(const QString& text) {
    const QStringList f = text.split(u' ', Qt::SkipEmptyParts);
    HistoryRow r;
    r.msecs = f[0].toLongLong() * 1000;
    r.present = f[1] != "-";
    r.rom = QStringLiteral("10-000801523ba2");
    r.celsius = f[1].toDouble();
    r.th = f.size() >= 4 ? f[2].toInt() : 30;
    r.tl = f.size() >= 4 ? f[3].toInt() : 10;
    r.alarm = f.last() == "a";
    return r;
}

// Lines as text: "0 21, 10 21.5 | 40 22": points of one line separated by commas, lines by bars.
QString linesText(const std::vector<QList<QPointF>>& lines) {
    QStringList out;
    for (const auto& line : lines) {
        QStringList points;
        for (const QPointF& p : line)
            points << QStringLiteral("%1 %2").arg(p.x() / 1000).arg(p.y());
        out << points.join(QStringLiteral(", "));
    }
    return out.join(QStringLiteral(" | "));
}

} // namespace

class TestHistorySeries : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void onePairPerColumn();
    void shownInAMovingRange_data();
    void shownInAMovingRange();
};

void TestHistorySeries::lines_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("now"); // seconds
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("th");
    QTest::addColumn<QString>("alarms");
    // Range 0..100 s over 100 columns: one column a second.
    QTest::newRow("points, drawn on to now")
        << QStringList{"0 21", "10 21.5", "20 22"} << 50 << "0 21, 10 21.5, 20 22, 50 22"
        << "0 30, 50 30"
        << "";
    QTest::newRow("no sensor breaks the line") << QStringList{"0 21", "10 21.5", "20 -", "30 -", "40 22", "50 22.5"}
                                               << 60 << "0 21, 10 21.5, 20 21.5 | 40 22, 50 22.5, 60 22.5"
                                               << "0 30, 20 30 | 40 30, 60 30"
                                               << "";
    QTest::newRow("nothing recorded for longer than the keep-alive breaks the line")
        << QStringList{"0 21", "5 21.5"} << 100 << "0 21, 5 21.5"
        << "0 30, 5 30"
        << "";
    QTest::newRow("thresholds as steps") << QStringList{"0 21", "10 21 31 10", "20 21 31 9"} << 30
                                         << "0 21, 10 21, 20 21, 30 21"
                                         << "0 30, 10 30, 10 31, 30 31"
                                         << "";
    QTest::newRow("alarm spans") << QStringList{"0 21", "10 35 a", "20 36 a", "30 21", "40 36 a", "45 -"} << 50
                                 << "0 21, 10 35, 20 36, 30 21, 40 36, 45 36"
                                 << "0 30, 45 30"
                                 << "10-30, 40-45";
    QTest::newRow("the row before the range gives the value at its start")
        << QStringList{"-30 19", "10 21"} << 20 << "0 19, 10 21, 20 21"
        << "0 30, 20 30"
        << "";
    QTest::newRow("nothing") << QStringList{} << 50 << ""
                             << ""
                             << "";
    QTest::newRow("only absence") << QStringList{"0 -", "60 -"} << 90 << ""
                                  << ""
                                  << "";
}

void TestHistorySeries::lines() {
    QFETCH(QStringList, rows);
    QFETCH(int, now);
    QFETCH(QString, temperature);
    QFETCH(QString, th);
    QFETCH(QString, alarms);
    HistorySeries series(0, 100'000, 100);
    for (const QString& r : rows)
        series.add(parseRow(r));
    series.finish(qint64(now) * 1000);
    QCOMPARE(linesText(series.temperature()), temperature);
    QCOMPARE(linesText(series.th()), th);
    QStringList spans;
    for (const auto& s : series.alarms())
        spans << QStringLiteral("%1-%2").arg(s.from / 1000).arg(s.to / 1000);
    QCOMPARE(spans.join(QStringLiteral(", ")), alarms);
}

// A week of a reading every second on 700 columns: no more than a min/max pair per column, and the week's lowest
// and highest readings are among the points.
void TestHistorySeries::onePairPerColumn() {
    const qint64 week = 7 * 86'400'000LL;
    const int columns = 700;
    HistorySeries series(0, week, columns);
    double low = 1e9, high = -1e9;
    for (qint64 t = 0; t < week; t += 1000) {
        HistoryRow r;
        r.msecs = t;
        r.present = true;
        r.th = 30;
        r.tl = 10;
        // a daily swing with a spike once a day
        r.celsius = 20 + 5 * std::sin(double(t) / 86'400'000 * 2 * M_PI) + (t % 86'400'000 == 43'210'000 ? 9 : 0);
        r.celsius = std::round(r.celsius * 2) / 2;
        low = std::min(low, r.celsius);
        high = std::max(high, r.celsius);
        series.add(r);
    }
    series.finish(week);
    QCOMPARE(series.temperature().size(), std::size_t(1));
    const auto& line = series.temperature().front();
    QVERIFY2(line.size() <= 2 * columns + 1, qPrintable(QString::number(line.size())));
    QVERIFY(line.size() >= columns);
    double gotLow = 1e9, gotHigh = -1e9;
    for (int i = 0; i < line.size(); ++i) {
        gotLow = std::min(gotLow, line[i].y());
        gotHigh = std::max(gotHigh, line[i].y());
        if (i > 0)
            QVERIFY(line[i].x() >= line[i - 1].x());
    }
    QCOMPARE(gotLow, low);
    QCOMPARE(gotHigh, high);
    QCOMPARE(series.valueRange()->second, 30.0); // TH counts in the range drawn
}

void TestHistorySeries::shownInAMovingRange_data() {
    QTest::addColumn<QStringList>("rows"); // up to to
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("now");
    const QStringList steady{"0 20", "10 20.5", "20 21", "30 21.5", "40 22", "50 22.5", "60 23", "70 23.5", "80 24"};
    QTest::newRow("a line across from") << steady << 35 << 100 << 95;
    QTest::newRow("nothing after from, still current") << QStringList{"0 20", "10 20.5", "40 21"} << 45 << 150 << 120;
    QTest::newRow("stale before from") << QStringList{"0 20", "10 21"} << 150 << 250 << 240;
    QTest::newRow("unplugged across from")
        << QStringList{"0 20", "10 20.5", "20 -", "50 22", "60 22.5"} << 30 << 100 << 70;
    QTest::newRow("unplugged before from, a line after it")
        << QStringList{"0 20", "10 -", "20 21", "30 21.5", "40 22"} << 15 << 100 << 45;
    QTest::newRow("an alarm across from")
        << QStringList{"0 20", "10 31 a", "20 32 a", "30 31 a", "40 29", "50 28"} << 15 << 100 << 60;
    QTest::newRow("an alarm over before from") << QStringList{"0 31 a", "10 29", "20 28", "30 27"} << 15 << 100 << 40;
    QTest::newRow("thresholds changed before and after from")
        << QStringList{"0 20 30 10", "10 20 35 10", "20 21 35 12", "30 21 40 12", "40 22 40 12"} << 15 << 100 << 45;
}

// A series kept open for newer rows and shown in a range that has moved on draws what a series read afresh for that
// range draws (the row before the range giving the value at its start).
void TestHistorySeries::shownInAMovingRange() {
    QFETCH(QStringList, rows);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, now);
    const int columns = to - from; // a column a second, as the open series has
    HistorySeries open(0, 1'000'000, 1000);
    HistorySeries fresh(from * 1000LL, to * 1000LL, columns);
    std::optional<HistoryRow> before;
    for (const QString& text : rows) {
        const HistoryRow r = parseRow(text);
        open.add(r);
        if (r.msecs < from * 1000LL)
            before = r;
    }
    if (before)
        fresh.add(*before);
    for (const QString& text : rows)
        if (parseRow(text).msecs >= from * 1000LL)
            fresh.add(parseRow(text));
    fresh.finish(now * 1000LL);
    const HistorySeries shown = open.shown(from * 1000LL, to * 1000LL, columns, now * 1000LL);

    // A line of one point is drawn as nothing.
    const auto drawn = [](std::vector<QList<QPointF>> lines) {
        std::erase_if(lines, [](const QList<QPointF>& line) { return line.size() < 2; });
        return linesText(lines);
    };
    const auto spans = [](const HistorySeries& s) {
        QStringList out;
        for (const auto& span : s.alarms())
            out << QStringLiteral("%1-%2").arg(span.from / 1000).arg(span.to / 1000);
        return out.join(QStringLiteral(", "));
    };
    QCOMPARE(drawn(shown.temperature()), drawn(fresh.temperature()));
    QCOMPARE(drawn(shown.th()), drawn(fresh.th()));
    QCOMPARE(drawn(shown.tl()), drawn(fresh.tl()));
    QCOMPARE(spans(shown), spans(fresh));
    QCOMPARE(shown.from(), fresh.from());
    QCOMPARE(shown.to(), fresh.to());
    if (!drawn(fresh.temperature()).isEmpty())
        QCOMPARE(shown.valueRange(), fresh.valueRange());
}

QTEST_GUILESS_MAIN(TestHistorySeries)
#include "test_historyseries.moc"
