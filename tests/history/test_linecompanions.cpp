// The line's companions: one detector's events for every sink and the history alike, boards told apart by their
// device, and event temperatures written as the readings write them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "companions/linecompanions.h"
#include "historyfixture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace es1wr;
using namespace es1wr::test;

namespace {

// Two lines of the board on a device, as a cycle at kT0 + seconds finds them: "SERIAL TEMP on|off" each.
CycleResult cycleOf(const QString& device, int seconds, const QString& line1, const QString& line2) {
    CycleResult c;
    c.id = BoardId{device, 1, LinkSettings::Mode::PointToPoint, 0};
    c.board = status(true, seconds * 1000);
    const QStringList lines{line1, line2};
    for (int ch = 0; ch < 2; ++ch) {
        const QStringList w = lines[ch].split(u' ');
        c.readings[static_cast<size_t>(ch)] =
            reading(ch, seconds * 1000, w[1].toDouble(), 25, 10, w[2] == "on", uint8_t(w[0].toUInt(nullptr, 16)));
    }
    return c;
}

// What a sink was handed, in order: each cycle, then each event with its device and temperature as given out.
class Collector : public CycleSink {
public:
    void cycle(const CycleResult& result) override {
        calls << QStringLiteral("cycle %1").arg((result.board.time.toMSecsSinceEpoch() - kT0) / 1000);
    }
    void sensorEvents(const std::vector<SensorEvent>& events) override {
        for (const SensorEvent& e : events) {
            QString temperature;
            for (const auto& [key, value] : e.fields())
                if (key == QLatin1String("temperature"))
                    temperature = value;
            calls << QStringLiteral("%1 %2 %3 ch%4 %5 %6")
                         .arg((e.time.toMSecsSinceEpoch() - kT0) / 1000)
                         .arg(SensorEvent::kindName(e.kind), e.board.device)
                         .arg(e.channel.value_or(-1) + 1)
                         .arg(e.rom.name().right(2), temperature);
        }
    }
    QStringList calls;
};

} // namespace

class TestLineCompanions : public QObject {
    Q_OBJECT
private slots:
    void oneDetectorForEverySink();
};

// The window's notifier, watch's event log and the history take their events from the one detector: each sensor's
// alarm starts and ends once for all of them. A line opened on another device (the same address, point to point)
// has a board of its own: no sensor replaced, no alarm that ends while the first board's stand.
void TestLineCompanions::oneDetectorForEverySink() {
    QTemporaryDir dir;
    LineCompanions::Options options;
    options.names = QStringList{dir.filePath(QStringLiteral("names"))};
    options.history = dir.filePath(QStringLiteral("history.sqlite"));
    options.historyKeepDays = 0;
    LineCompanions companions(options);
    QVERIFY2(companions.startHistory().ok(), qPrintable(companions.recorder().status().text));
    Collector notifier;
    Collector eventLog;
    companions.addSink(&notifier);
    companions.addSink(&eventLog);

    const QString usb0 = QStringLiteral("/dev/ttyUSB0");
    const QString usb1 = QStringLiteral("/dev/ttyUSB1");
    for (const CycleResult& c : {cycleOf(usb0, 0, "4c 31 on", "55 20 off"), cycleOf(usb0, 1, "4c 31 on", "55 26.5 on"),
                                 cycleOf(usb1, 2, "77 21 off", "56 20 off"), cycleOf(usb1, 3, "77 21 off", "56 20 off"),
                                 cycleOf(usb0, 4, "4c 21 off", "55 20 off")})
        companions.cycle(c);
    companions.stopHistory();

    const QStringList want{"cycle 0",
                           "0 alarm-on /dev/ttyUSB0 ch1 4c 31.0",
                           "cycle 1",
                           "1 alarm-on /dev/ttyUSB0 ch2 55 26.5",
                           "cycle 2",
                           "cycle 3",
                           "cycle 4",
                           "4 alarm-off /dev/ttyUSB0 ch1 4c 21.0",
                           "4 alarm-off /dev/ttyUSB0 ch2 55 20.0"};
    QCOMPARE(notifier.calls, want);
    QCOMPARE(eventLog.calls, want);

    HistoryStore store;
    QVERIFY(store.open(options.history, HistoryStore::Access::Read).ok());
    QStringList kept;
    for (const HistoryEvent& e : store.events(0, std::numeric_limits<qint64>::max()))
        kept << QStringLiteral("%1 %2 %3 ch%4 %5")
                    .arg((e.msecs - kT0) / 1000)
                    .arg(HistoryEvent::kindName(e.kind), e.board.device)
                    .arg(e.channel.value_or(-1) + 1)
                    .arg(e.detail.right(2));
    QCOMPARE(kept, (QStringList{"0 alarm on /dev/ttyUSB0 ch1 4c", "1 alarm on /dev/ttyUSB0 ch2 55",
                                "4 alarm off /dev/ttyUSB0 ch1 4c", "4 alarm off /dev/ttyUSB0 ch2 55"}));
}

QTEST_GUILESS_MAIN(TestLineCompanions)
#include "test_linecompanions.moc"
