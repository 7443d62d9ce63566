// The event detector: which events a run of cycles gives, and the details an event carries out.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/eventdetector.h"

#include <QtTest>

using namespace es1wr;

namespace {

const QDateTime kT0 = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);

// One line as a cycle finds it: "-" no sensor, "?" a read that failed, else "SERIAL TEMP ALARM" with the alarm
// as on, off or ? (not known yet: no conversion), e.g. "4c 21.5 off", "77 85 ?".
std::optional<SensorReading> line(int channel, const QString& text, int cycle) {
    if (text == "?")
        return std::nullopt;
    SensorReading r;
    r.channel = channel;
    r.time = kT0.addSecs(cycle);
    if (text == "-")
        return r;
    const QStringList w = text.split(u' ');
    r.present = true;
    r.rom = RomCode{{0x10, uint8_t(w[0].toUInt(nullptr, 16)), 0x4D, 0x55, 0x00, 0x08, 0x00, 0x00}};
    const auto half = static_cast<int16_t>(w[1].toDouble() * 2);
    r.scratchpad.bytes = {uint8_t(half & 0xFF), uint8_t(uint16_t(half) >> 8), 30, 10, 0xFF, 0xFF, 0x0C, 0x10, 0};
    r.alarm = w[2] == "on"    ? SensorReading::Alarm::On
              : w[2] == "off" ? SensorReading::Alarm::Off
                              : SensorReading::Alarm::NotRead;
    r.converted = w[2] != "?";
    return r;
}

// A cycle of board 130 on /dev/ttyUSB0: "silent", or its two lines separated by "|"; "@DEVICE " before them
// names another device.
CycleResult cycleOf(QString text, int cycle) {
    CycleResult c;
    c.id = BoardId{QStringLiteral("/dev/ttyUSB0"), 1, LinkSettings::Mode::MasterSlave, 130};
    if (text.startsWith(u'@')) {
        c.id.device = text.section(u' ', 0, 0).mid(1);
        text = text.section(u' ', 1);
    }
    c.board.time = kT0.addSecs(cycle);
    c.board.answering = text != "silent";
    const QStringList lines = c.board.answering ? text.split(u'|') : QStringList{"-", "-"};
    for (int ch = 0; ch < 2; ++ch)
        c.readings[static_cast<size_t>(ch)] = line(ch, lines[ch].trimmed(), cycle);
    return c;
}

QString eventText(const SensorEvent& e) {
    QString s = QStringLiteral("%1 %2").arg(kT0.secsTo(e.time)).arg(SensorEvent::kindName(e.kind));
    if (e.channel)
        s += QStringLiteral(" ch%1 %2").arg(*e.channel + 1).arg(e.rom.name().right(2));
    if (e.kind == SensorEvent::Kind::SensorReplaced)
        s += QStringLiteral(" was %1").arg(e.previousRom.name().right(2));
    if (e.board.device != QLatin1String("/dev/ttyUSB0"))
        s += QStringLiteral(" on ") + e.board.device;
    return s;
}

} // namespace

class TestEventDetector : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void details();
};

void TestEventDetector::events_data() {
    QTest::addColumn<QStringList>("cycles");
    QTest::addColumn<QStringList>("want");
    QTest::newRow("first readings set what is known") << QStringList{"4c 21 off | -", "4c 21 off | -"} << QStringList{};
    QTest::newRow("silent at the start, then answering")
        << QStringList{"silent", "4c 21 off | -"} << QStringList{"0 board-silent", "1 board-back"};
    QTest::newRow("alarm already on when first seen, ends, starts again")
        << QStringList{"4c 31 on | -", "4c 31 on | -", "4c 29 off | -", "4c 31 on | -"}
        << QStringList{"0 alarm-on ch1 4c", "2 alarm-off ch1 4c", "3 alarm-on ch1 4c"};
    // A failed read, or an alarm not known yet, is no news; the alarm stands as it was.
    QTest::newRow("failed read and unknown alarm change nothing")
        << QStringList{"4c 31 on | -", "? | -", "4c 85 ? | -", "4c 31 on | -"} << QStringList{"0 alarm-on ch1 4c"};
    QTest::newRow("gone and back, on the second line") << QStringList{"- | 4c 21 off", "- | -", "- | 4c 85 ?"}
                                                       << QStringList{"1 sensor-gone ch2 4c", "2 sensor-back ch2 4c"};
    // The new sensor's alarm is its own: on at once is an alarm that starts.
    QTest::newRow("replaced by a sensor in alarm")
        << QStringList{"4c 31 on | -", "77 31 on | -"}
        << QStringList{"0 alarm-on ch1 4c", "1 sensor-replaced ch1 77 was 4c", "1 alarm-on ch1 77"};
    // A silent board's lines read empty: that is the board's event alone. Once it answers, what changed meanwhile
    // is told; the same sensor, still in alarm, is no news.
    QTest::newRow("silence keeps the sensors")
        << QStringList{"4c 31 on | 55 20 off", "silent", "silent", "4c 31 on | 56 20 off"}
        << QStringList{"0 alarm-on ch1 4c", "1 board-silent", "3 board-back", "3 sensor-replaced ch2 56 was 55"};
    // The same address on another device is another board: first seen, its sensors replace none of the first's,
    // and the first's alarm stands until that board says it ended.
    QTest::newRow("another device at the same address")
        << QStringList{"4c 31 on | 55 20 off", "@/dev/ttyUSB1 77 20 off | 56 20 off", "@/dev/ttyUSB1 silent",
                       "4c 29 off | 55 20 off"}
        << QStringList{"0 alarm-on ch1 4c", "2 board-silent on /dev/ttyUSB1", "3 alarm-off ch1 4c"};
    QTest::newRow("sensor gone while its board was silent")
        << QStringList{"4c 21 off | -", "silent", "- | -"}
        << QStringList{"1 board-silent", "2 board-back", "2 sensor-gone ch1 4c"};
}

void TestEventDetector::events() {
    QFETCH(QStringList, cycles);
    QFETCH(QStringList, want);
    EventDetector detector;
    QStringList got;
    for (int i = 0; i < cycles.size(); ++i)
        for (const SensorEvent& e : detector.cycle(cycleOf(cycles[i], i)))
            got << eventText(e);
    QCOMPARE(got, want);
}

// What a command and the log get: every detail in its place (the board's name too), no temperature before a
// conversion.
void TestEventDetector::details() {
    EventDetector detector;
    detector.cycle(cycleOf("4c -10.5 off | 77 85 ?", 0));
    CycleResult named = cycleOf("4c -10.5 on | 77 85 ?", 1);
    named.boardName = QStringLiteral("Cellar");
    const std::vector<SensorEvent> on = detector.cycle(named);
    QCOMPARE(on.size(), size_t(1));
    using F = std::vector<std::pair<QString, QString>>;
    QCOMPARE(on[0].fields(), (F{{"event", "alarm-on"},
                                {"time", "2027-01-15T08:00:01.000Z"},
                                {"board", "130"},
                                {"device", "/dev/ttyUSB0"},
                                {"channel", "1"},
                                {"rom", "10-000800554d4c"},
                                {"previous_rom", ""},
                                {"name", ""},
                                {"temperature", "-10.5"},
                                {"th", "30"},
                                {"tl", "10"},
                                {"board_name", "Cellar"}}));
    QCOMPARE(on[0].text(), QStringLiteral("board 130, channel 1: alarm"));
    const std::vector<SensorEvent> replaced = detector.cycle(cycleOf("4c -10.5 on | 78 85 ?", 2));
    QCOMPARE(replaced.size(), size_t(1));
    const F f = replaced[0].fields();
    QCOMPARE(f[0].second, QStringLiteral("sensor-replaced"));
    QCOMPARE(f[5].second, QStringLiteral("10-000800554d78"));
    QCOMPARE(f[6].second, QStringLiteral("10-000800554d77"));
    QCOMPARE(f[8].second, QString()); // the power-on value is no temperature
    QCOMPARE(f[9].second, QStringLiteral("30"));
}

QTEST_GUILESS_MAIN(TestEventDetector)
#include "test_eventdetector.moc"
