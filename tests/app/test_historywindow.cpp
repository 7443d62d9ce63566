// The history window on a store seeded with two hours of a sensor: the lines it draws for each range, zoom, rows
// that arrive while it is open, and export of the range shown to CSV and PNG.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/historywindow.h"
#include "history/historystore.h"
#include "monitor/namessource.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace es1wr;

namespace {

const BoardKey kBoard{QStringLiteral("/dev/ttyS0"), 0};
constexpr qint64 kMinute = 60'000;

HistoryRow row(qint64 msecs, double celsius, bool alarm = false) {
    HistoryRow r;
    r.msecs = msecs;
    r.board = kBoard;
    r.present = true;
    r.rom = QStringLiteral("10-000801523ba2");
    r.celsius = celsius;
    r.alarm = alarm;
    r.th = 30;
    r.tl = 10;
    return r;
}

// Two hours up to now, a row a minute: 20 °C rising, above TH (with the alarm) from 90 to 80 minutes ago, the sensor
// unplugged from 60 to 50 minutes ago; and a row of another channel, which the window of channel 1 never shows.
std::vector<HistoryRow> seed(qint64 now) {
    std::vector<HistoryRow> rows;
    for (qint64 ago = 120; ago >= 0; --ago) {
        const qint64 t = now - ago * kMinute;
        if (ago <= 60 && ago > 50) {
            HistoryRow none = row(t, 0);
            none.present = false;
            rows.push_back(none);
            continue;
        }
        const bool hot = ago <= 90 && ago > 80;
        rows.push_back(row(t, hot ? 31.5 : 20 + double(120 - ago) / 20, hot));
    }
    HistoryRow other = row(now - 30 * kMinute, 99);
    other.channel = 1;
    rows.push_back(other);
    return rows;
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void rangesAndLines();
    void liveAndExport();
    void liveReadsOnlyNewRows();
    void nothingRecordedYet();
    void opensOnTheRangeOfTheData_data();
    void opensOnTheRangeOfTheData();
    void namedSensor();
};

void TestHistoryWindow::rangesAndLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        HistoryStore store;
        QVERIFY(store.open(path, HistoryStore::Access::Write).ok());
        QVERIFY(store.write(seed(now), {}));
    }
    HistoryWindow window(path, kBoard, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.reload(); // with the plot's real width
    QTRY_VERIFY(!window.loading());

    const auto& s = *window.series();
    QCOMPARE(window.range(), HistoryWindow::Range::Day);
    QVERIFY(s.to() - s.from() == 24 * 60 * kMinute);
    QCOMPARE(s.temperature().size(), std::size_t(2)); // broken where the sensor was unplugged
    QCOMPARE(s.th().size(), std::size_t(2));
    QCOMPARE(s.th().front().front().y(), 30.0);
    QCOMPARE(s.tl().front().front().y(), 10.0);
    QCOMPARE(s.alarms().size(), std::size_t(1));
    QVERIFY(std::abs(s.alarms().front().from - (now - 90 * kMinute)) < kMinute);
    QCOMPARE(s.valueRange()->second, 31.5);
    // The chart shows them all: two temperature lines, TH and TL twice, one alarm area.
    QCOMPARE(window.chart()->series().size(), 7);
    QVERIFY2(window.findChild<QLabel*>("HistoryInfo")->text().contains("10-000801523ba2"),
             qPrintable(window.findChild<QLabel*>("HistoryInfo")->text()));
    auto* axis = qobject_cast<QDateTimeAxis*>(window.chart()->axes(Qt::Horizontal).front());
    QCOMPARE(axis->min().toMSecsSinceEpoch(), s.from());
    QCOMPARE(axis->min().timeSpec(), Qt::LocalTime);

    // The 1 h button: only what followed the unplugging, one line.
    const auto buttons = window.findChildren<QToolButton*>();
    const auto hour = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == "1 h"; });
    QVERIFY(hour != buttons.end());
    (*hour)->click();
    QCOMPARE(window.range(), HistoryWindow::Range::Hour);
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.series()->temperature().size(), std::size_t(1));
    QVERIFY(window.series()->alarms().empty());

    window.setRange(HistoryWindow::Range::All);
    QTRY_VERIFY(!window.loading());
    QVERIFY(window.series()->from() <= now - 120 * kMinute);

    // Zoomed to the alarm: the window stops following the present.
    window.zoomTo(now - 95 * kMinute, now - 75 * kMinute);
    QVERIFY(window.zoomed());
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.series()->from(), now - 95 * kMinute);
    QCOMPARE(window.series()->alarms().size(), std::size_t(1));
    window.resetZoom();
    QVERIFY(!window.zoomed());
}

void TestHistoryWindow::liveAndExport() {
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    HistoryStore writer; // another program recording while the window is open
    QVERIFY(writer.open(path, HistoryStore::Access::Write).ok());
    QVERIFY(writer.write(seed(now - 2 * kMinute), {}));
    HistoryWindow window(path, kBoard, 0);
    window.show();
    window.setRange(HistoryWindow::Range::Hour);
    QTRY_VERIFY(!window.loading());
    const double last = window.series()->temperature().back().back().y();
    // Its ROM code as a damaged or forged store might hold it: the export writes it as text, never as a formula.
    HistoryRow hostile = row(now, -1.5);
    hostile.rom = QStringLiteral("=1+1");
    QVERIFY(writer.write({hostile}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(window.series()->temperature().back().back().y() == -1.5, 30000);
    QVERIFY(last != -1.5);

    const QString csv = dir.filePath("out.csv");
    QVERIFY(window.exportCsv(csv));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QString("time,rom,temperature,alarm,th,tl"));
    // Every row of this channel in the hour shown, the one written while the window was open last.
    int inRange = 0;
    for (const HistoryRow& r : seed(now - 2 * kMinute))
        inRange += r.channel == 0 && r.msecs >= window.series()->from() ? 1 : 0;
    QCOMPARE(lines.size() - 1, inRange + 1);
    QCOMPARE(lines.last().section(u',', 1), QString("\"'=1+1\",-1.5,0,30,10"));

    const QString png = dir.filePath("out.png");
    QVERIFY(window.exportPng(png));
    QImage image(png);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 480);
    // A file that cannot be written is told, not taken for done.
    QString why;
    QVERIFY(!window.exportCsv(dir.filePath("missing/out.csv"), &why));
    QVERIFY(!why.isEmpty());
}

// While the window follows the present it reads only the rows written since its last look; a range, a zoom or a
// width of its own is read whole.
void TestHistoryWindow::liveReadsOnlyNewRows() {
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    HistoryStore writer;
    QVERIFY(writer.open(path, HistoryStore::Access::Write).ok());
    QVERIFY(writer.write(seed(now - 2 * kMinute), {}));
    HistoryWindow window(path, kBoard, 0);
    window.show();
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.range(), HistoryWindow::Range::Day);
    QCOMPARE(window.rowsRead(), 121); // every row of the channel, none of the other
    window.reload();                  // with the plot's real width
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.rowsRead(), 121);

    for (const double celsius : {27.5, 28.0}) {
        QVERIFY(writer.write({row(QDateTime::currentMSecsSinceEpoch(), celsius)}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(window.series()->temperature().back().back().y() == celsius, 30000);
        QCOMPARE(window.rowsRead(), 1);
        QCOMPARE(window.series()->to() - window.series()->from(), 24 * 60 * kMinute);
    }
    // Drawn as the range read whole draws it: the break where the sensor was unplugged, and another where nothing
    // was recorded for two minutes; the alarm; the thresholds.
    const HistorySeries live = *window.series();
    QCOMPARE(live.temperature().size(), std::size_t(3));
    window.reload();
    QTRY_VERIFY(!window.loading());
    QVERIFY(window.rowsRead() > 120);
    const HistorySeries whole = *window.series();
    QCOMPARE(live.temperature().size(), whole.temperature().size());
    QCOMPARE(live.temperature().back().first(2), whole.temperature().back().first(2)); // then on to each look's now
    QCOMPARE(live.alarms().size(), whole.alarms().size());
    QCOMPARE(live.alarms().front().from, whole.alarms().front().from);
    QCOMPARE(live.th().size(), whole.th().size());
    QCOMPARE(live.valueRange(), whole.valueRange());

    window.setRange(HistoryWindow::Range::Hour);
    QTRY_VERIFY(!window.loading());
    QVERIFY2(window.rowsRead() > 50, qPrintable(QString::number(window.rowsRead())));
    window.zoomTo(now - 95 * kMinute, now - 75 * kMinute);
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.rowsRead(), 21);
    window.resetZoom();
    QTRY_VERIFY(!window.loading());
    window.resize(window.width() + 200, window.height());
    QTRY_VERIFY(window.chart()->plotArea().width() > 0);
    window.reload();
    QTRY_VERIFY(!window.loading());
    QVERIFY(window.rowsRead() > 50);
}

void TestHistoryWindow::nothingRecordedYet() {
    QTemporaryDir dir;
    HistoryWindow window(dir.filePath("none.sqlite"), kBoard, 1);
    QTRY_VERIFY(!window.loading());
    QCOMPARE(window.findChild<QLabel*>("HistoryInfo")->text(), QString("Nothing recorded yet"));
    QVERIFY(!window.series());
    QVERIFY(!window.exportCsv(dir.filePath("out.csv")));
    QVERIFY(!QFile::exists(dir.filePath("none.sqlite")));
}

void TestHistoryWindow::opensOnTheRangeOfTheData_data() {
    QTest::addColumn<int>("firstRowMinutesAgo"); // of channel 1; -1: none (a row of channel 2 only)
    QTest::addColumn<int>("range");
    using R = HistoryWindow::Range;
    QTest::newRow("a new store, minutes of data") << 10 << int(R::Hour);
    QTest::newRow("another sensor's rows only") << -1 << int(R::Hour);
    QTest::newRow("two hours") << 120 << int(R::Day);
    QTest::newRow("three days") << 3 * 24 * 60 << int(R::Week);
    QTest::newRow("a month: the latest week") << 30 * 24 * 60 << int(R::Week);
}

// The window opens on the smallest range that holds the sensor's rows, so that a few minutes make a curve.
void TestHistoryWindow::opensOnTheRangeOfTheData() {
    QFETCH(int, firstRowMinutesAgo);
    QFETCH(int, range);
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        std::vector<HistoryRow> rows;
        if (firstRowMinutesAgo >= 0) {
            rows.push_back(row(now - firstRowMinutesAgo * kMinute, 21));
            rows.push_back(row(now - kMinute, 22));
        }
        HistoryRow other = row(now - 10 * 24 * 60 * kMinute, 99);
        other.channel = 1;
        rows.push_back(other);
        HistoryStore store;
        QVERIFY(store.open(path, HistoryStore::Access::Write).ok());
        QVERIFY(store.write(rows, {}));
    }
    HistoryWindow window(path, kBoard, 0);
    QTRY_VERIFY(!window.loading());
    QCOMPARE(int(window.range()), range);
    QVERIFY(window.findChildren<QToolButton*>().at(range)->isChecked());
    if (firstRowMinutesAgo >= 0)
        QVERIFY(window.series()->from() <= now - std::min<qint64>(firstRowMinutesAgo, 7 * 24 * 60) * kMinute + kMinute);
}

// The sensor of the rows drawn is shown by its name: in the title, on the chart and under it; a name given later
// shows when the window is told.
void TestHistoryWindow::namedSensor() {
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    {
        HistoryStore store;
        QVERIFY(store.open(path, HistoryStore::Access::Write).ok());
        QVERIFY(store.write(seed(QDateTime::currentMSecsSinceEpoch()), {}));
    }
    const QString names = dir.filePath("names");
    auto source = std::make_shared<NamesSource>(QStringList{names}, std::chrono::milliseconds{0});
    HistoryWindow window(path, kBoard, 0);
    window.setNames(source);
    QTRY_VERIFY(!window.loading() && window.series());
    QCOMPARE(window.windowTitle(), QString("History of sensor 1"));
    QVERIFY(window.chart()->title().isEmpty());

    QString why;
    RomCode rom{{0x10, 0xa2, 0x3b, 0x52, 0x01, 0x08, 0x00, 0x99}};
    QVERIFY2(source->nameSensor(rom, QStringLiteral("Freezer"), &why), qPrintable(why));
    window.setNames(source);
    QCOMPARE(window.windowTitle(), QString("History of sensor 1: Freezer"));
    QCOMPARE(window.chart()->title(), QString("Freezer"));
    QVERIFY2(window.infoText().contains("Freezer (ROM code 10-000801523ba2)"), qPrintable(window.infoText()));
    QCOMPARE(window.findChild<QLabel*>("HistoryInfo")->text(), window.infoText());
}

QTEST_MAIN(TestHistoryWindow)
#include "test_historywindow.moc"
