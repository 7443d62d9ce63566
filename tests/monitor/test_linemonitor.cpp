// The line monitor against a scripted board: the commands it sends, in order, and the results it gives.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/crc8.h"
#include "monitor/linemonitor.h"
#include "monitor/sensortexts.h"
#include "scriptedlink.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes nibbles(const Bytes& data) {
    Bytes n;
    for (uint8_t b : data) {
        n.push_back(b & 0x0F);
        n.push_back(static_cast<uint8_t>(b >> 4));
    }
    return n;
}

Bytes scratchpad(int16_t raw, int8_t th, int8_t tl) {
    Bytes s{uint8_t(raw & 0xFF), uint8_t(uint16_t(raw) >> 8), uint8_t(th), uint8_t(tl), 0xFF, 0xFF, 0x0C, 0x10};
    s.push_back(crc8(s));
    return s;
}

const Bytes kRom0{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
const Bytes kRom1{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x3F};

// Times the calling thread gave up its CPU to wait.
long threadWaits() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// A short name for each request, so a cycle reads as "K V L0 S0 R0 A0 M0 C0 ...".
QString nameOf(const Bytes& r) {
    if (r == Bytes{'K'} || r == Bytes{'V'})
        return QString(QChar(r[0]));
    if (r.size() < 3 || r[0] != '!')
        return "?";
    const QString ch = QString::number(r[2]);
    if (r[1] != 'W')
        return QString(QChar(r[1])) + ch;
    const int function = r[4] | r[5] << 4;
    switch (function) {
    case 0xBE:
        return "R" + ch;
    case 0x48:
        return "P" + ch;
    case 0x44:
        return "C" + ch;
    case 0x4E:
        if (r[3] == 4)
            return QString::asprintf("W%d(th=%02x,tl=%02x,cfg=%02x)", r[2], r[6] | r[7] << 4, r[8] | r[9] << 4,
                                     r[10] | r[11] << 4);
        return QString::asprintf("W%d(th=%02x,tl=%02x)", r[2], r[6] | r[7] << 4, r[8] | r[9] << 4);
    }
    return "?";
}

// A DS18B20-family scratchpad: sixteenths, TH, TL, configuration, reserved bytes.
Bytes scratchpadB20(int16_t raw, int8_t th, int8_t tl, uint8_t configuration) {
    Bytes s{
        uint8_t(raw & 0xFF), uint8_t(uint16_t(raw) >> 8), uint8_t(th), uint8_t(tl), configuration, 0xFF, 0x0C, 0x10};
    s.push_back(crc8(s));
    return s;
}

// The replies of a board with two sensors; a scenario changes what it needs. A write changes what the
// sensor's scratchpad reads, as on a real board.
struct Board {
    std::map<QString, std::optional<Bytes>> reply{
        {"K", Bytes{1}},
        {"V", Bytes{3, 1}},
        {"L0", nibbles(kRom0)},
        {"L1", nibbles(kRom1)},
        {"S0", Bytes{1}},
        {"S1", Bytes{1}},
        {"R0", nibbles(scratchpad(0x31, 75, -10))},
        {"R1", nibbles(scratchpad(-0x6E, 20, 5))},
        {"A0", Bytes{0}},
        {"A1", Bytes{0}},
        {"M0", Bytes{1}},
        {"M1", Bytes{1}},
    };
    // Replies for one request each, in turn, before the table's.
    std::map<QString, std::deque<std::optional<Bytes>>> once;
    std::array<int16_t, 2> raw{0x31, -0x6E};
    bool takesWrites = true;
    // One-way requests ("W0", "P1") the board does not take: no acknowledgement in master-slave mode.
    std::set<QString> unacknowledged;
    int copies = 0;
    // Set: the channel's sensor is of the DS18B20's families, with this configuration byte. A write that ends after
    // TH and TL leaves it undefined; this board makes it 0x00 (9 bits), so the damage shows.
    std::array<std::optional<uint8_t>, 2> configuration{};

    std::optional<Bytes> answer(const Bytes& request) {
        const QString name = nameOf(request);
        if (name.startsWith('W') || name.startsWith('P') || name.startsWith('C')) {
            if (unacknowledged.contains(name.left(2)))
                return std::nullopt;
            if (name.startsWith('W') && takesWrites) {
                // ! W channel count, then 4E TH TL [CONFIG] as nibble pairs.
                const int ch = request[2];
                const auto th = int8_t(request[6] | request[7] << 4);
                const auto tl = int8_t(request[8] | request[9] << 4);
                if (auto& config = configuration[size_t(ch)]) {
                    config = request[3] == 4 ? uint8_t(request[10] | request[11] << 4) : uint8_t(0x00);
                    reply[QString("R%1").arg(ch)] = nibbles(scratchpadB20(raw[size_t(ch)], th, tl, *config));
                } else {
                    reply[QString("R%1").arg(ch)] = nibbles(scratchpad(raw[size_t(ch)], th, tl));
                }
            }
            copies += name.startsWith('P');
            return Bytes{}; // acknowledged, nothing to reply
        }
        if (auto it = once.find(name); it != once.end() && !it->second.empty()) {
            const auto r = it->second.front();
            it->second.pop_front();
            return r;
        }
        const auto it = reply.find(name);
        return it == reply.end() ? std::nullopt : it->second;
    }
    void attach(ScriptedLink& link) {
        link.respond([this](const Bytes& request) { return answer(request); });
    }
};

QString sent(const ScriptedLink& link) {
    const auto lock = link.lock();
    QStringList names;
    for (const Bytes& r : link.requests)
        names << nameOf(r);
    for (const auto& e : link.exchanges)
        if (!e.request.empty())
            names << nameOf(e.request);
    return names.join(' ');
}

void forget(ScriptedLink& link) {
    link.LinkGetByte(); // ends the run of the last one-way command
    const auto lock = link.lock();
    link.requests.clear();
    link.exchanges.clear();
}

// Everything the monitor reported, one line each, in order: a cycle's board status, then each channel's reading
// and what became of its threshold writes.
struct Recorder : CycleSink {
    QStringList events;
    std::array<quint64, 2> seen{}; // the last present reading of each channel, as a user would confirm on it

    explicit Recorder(LineMonitor& m) { m.addSink(this); }
    void cycle(const CycleResult& c) override {
        status(c.board);
        for (int channel = 0; channel < 2; ++channel) {
            if (const auto& r = c.readings[size_t(channel)])
                reading(*r);
            for (const ThresholdResult& t : c.thresholds)
                if (t.channel == channel)
                    result(t);
        }
    }
    void thresholdResult(const BoardId&, const ThresholdResult& t) override { result(t); }
    void status(const BoardStatus& s) {
        if (!s.answering)
            events << "silent";
        else
            events << (s.release ? QString("board %1.%2").arg(s.release->tens).arg(s.release->units) : "board ?");
    }
    void reading(const SensorReading& r) {
        if (!r.present) {
            events << QString("%1: absent").arg(r.channel);
            return;
        }
        seen[size_t(r.channel)] = r.sequence;
        QVERIFY(r.rom.crcOk() && r.scratchpad.crcOk()); // a reading is never spoilt
        // Before the first conversion a clear flag says nothing; after it, a thermometer's alarm is always known.
        QVERIFY(r.converted && r.temperature() ? r.alarmKnown() : r.alarm != SensorReading::Alarm::Off);
        events << QString("%1: %2 %3 th=%4 tl=%5%6")
                      .arg(r.channel)
                      .arg(r.rom.name())
                      .arg(!r.temperature() ? QString("no temperature")
                           : r.converted    ? SensorTexts::number(r.celsius())
                                            : QString("unconverted"))
                      .arg(r.th())
                      .arg(r.tl())
                      .arg(r.alarmOn() ? " alarm" : "");
    }
    void result(const ThresholdResult& t) {
        static const char* const outcome[] = {"written", "refused", "dropped", "unchanged", "not written"};
        events << QString("%1: %2 %3").arg(t.channel).arg(outcome[int(t.outcome)], t.reason).trimmed();
    }
    QString text() const { return events.join(" | "); }
    // The threshold results alone.
    QString results() const {
        QStringList r;
        for (const QString& e : events)
            if (QRegularExpression("^\\d: (written|refused|dropped|unchanged|not written)").match(e).hasMatch())
                r << e;
        return r.join(" | ");
    }
    // A request as the user makes it: on the reading of the channel last shown.
    ThresholdRequest request(int channel, int8_t th, int8_t tl) const {
        ThresholdRequest r;
        r.channel = channel;
        r.thresholds = {th, tl};
        r.basedOn = seen[size_t(channel)];
        return r;
    }
};

const QString kAll = "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 M1 C1";
const QString kBoard = "board 1.3";
const QString kRead0 = "0: 10-000800554d4c 24.5 th=75 tl=-10";
const QString kRead1 = "1: 10-000801523ba2 -55.0 th=20 tl=5";

// A monitor on a scripted board that has run one cycle, so its sensors have been read (and converted). The
// copy limit is kept in a folder of the rig's own unless a store is given (another program's on the same file).
// The sensors are fresh from power-up at the first read, unless the board is one that another rig left.
struct Rig {
    ScriptedLink link;
    Board board;
    LineMonitor monitor{link};
    Recorder record{monitor};
    QTemporaryDir state;
    std::shared_ptr<CopyLimitStore> copies;

    explicit Rig(const LinkSettings& settings = {}, std::shared_ptr<CopyLimitStore> store = {},
                 const std::optional<Board>& left = {}) {
        copies = store ? store : std::make_shared<CopyLimitStore>(state.filePath("eeprom-copies"));
        monitor.setCopyLimit(copies);
        if (left) {
            board = *left;
        } else {
            board.once["R0"] = {nibbles(scratchpad(0xAA, 75, -10))};
            board.once["R1"] = {nibbles(scratchpad(0xAA, 20, 5))};
        }
        board.attach(link);
        monitor.setConversionTime(std::chrono::milliseconds(0));
        monitor.setSettings(settings);
        monitor.openLink();
        monitor.runCycle();
        forget(link);
        record.events.clear();
    }
    void cycle() { monitor.runCycle(); }
};

using Setup = std::function<void(Board&, LineMonitor&, const Recorder&)>;
// What happens to the copy limit's file, and to the clock, between two programs.
using Between = std::function<void(const QString& path, CopyLimitStore& later, CopyLimitStore::Clock::time_point& now)>;

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Between)
Q_DECLARE_METATYPE(es1wr::LinkSettings)
Q_DECLARE_METATYPE(std::optional<uint8_t>)

class TestLineMonitor : public QObject {
    Q_OBJECT
private slots:
    void cycle_data();
    void cycle();
    void writeGoesOnlyToTheSensorItWasConfirmedOn_data();
    void writeGoesOnlyToTheSensorItWasConfirmedOn();
    void writeConfirmedOnAnEarlierSensorIsDropped();
    void writeIsWhatTheBoardConfirmed_data();
    void writeIsWhatTheBoardConfirmed();
    void readBackThatFailsIsNotConfirmed();
    void eepromCopiesAreLimited();
    void copyLimitHoldsAcrossProgramsAndRestarts_data();
    void copyLimitHoldsAcrossProgramsAndRestarts();
    void sameValuesAreSkippedOnlyWhenTheEepromHoldsThem_data();
    void sameValuesAreSkippedOnlyWhenTheEepromHoldsThem();
    void writeKeepsTheConfigurationOfItsFamily_data();
    void writeKeepsTheConfigurationOfItsFamily();
    void masterSlaveCycleAndSlaveAddress();
    void busOfBoardsOnOneLine();
    void settingsTakeEffectAtTheNextCycle();
    void writeConfirmedBeforeTheSensorWentAwayIsDropped();
    void noTemperatureBeforeTheFirstConversion();
    void pollsOnItsOwnThread();
    void stopLetsTheRunningCycleFinish();
    void linkStatusIsReportedOncePerChange();
};

void TestLineMonitor::cycle_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("then"); // the threshold results of the cycle after

    const Setup none = [](Board&, LineMonitor&, const Recorder&) {};
    const auto pending = [](int ch, int8_t th, int8_t tl) {
        return [=](Board&, LineMonitor& m, const Recorder& r) { m.requestThresholds(r.request(ch, th, tl)); };
    };
    const auto with = [](QString key, std::optional<Bytes> reply) {
        return [=](Board& b, LineMonitor&, const Recorder&) { b.reply[key] = reply; };
    };

    QTest::newRow("board and sensors answer") << none << kAll << QStringList{kBoard, kRead0, kRead1}.join(" | ") << "";
    QTest::newRow("silent board") << Setup(with("K", std::nullopt)) << "K"
                                  << "silent | 0: absent | 1: absent"
                                  << "";
    QTest::newRow("K answers 0") << Setup(with("K", Bytes{0})) << "K"
                                 << "silent | 0: absent | 1: absent"
                                 << "";
    QTest::newRow("K answers 2") << Setup(with("K", Bytes{2})) << "K"
                                 << "silent | 0: absent | 1: absent"
                                 << "";
    QTest::newRow("silent board drops a pending write")
        << Setup([&](Board& b, LineMonitor& m, const Recorder& r) {
               pending(0, 75, -10)(b, m, r);
               b.reply["K"] = std::nullopt;
           })
        << "K"
        << "silent | 0: absent | 0: dropped no sensor on the line: nothing written | 1: absent"
        << "";
    QTest::newRow("release read fails") << Setup(with("V", std::nullopt)) << kAll
                                        << QStringList{"board ?", kRead0, kRead1}.join(" | ") << "";
    QTest::newRow("release digit 10") << Setup(with("V", Bytes{10, 2})) << kAll
                                      << QStringList{"board 2.10", kRead0, kRead1}.join(" | ") << "";
    QTest::newRow("empty line 0 drops its pending write")
        << Setup([&](Board& b, LineMonitor& m, const Recorder& r) {
               b.reply["L0"] = Bytes(16, 0);
               pending(0, 75, -10)(b, m, r);
           })
        << "K V L0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, "0: absent", "0: dropped no sensor on the line: nothing written", kRead1}.join(" | ")
        << "";
    // Present (so it is matched and converted), but its CRC fails: a failed read, not a reading.
    QTest::newRow("only ROM byte 7 set") << Setup(with("L0", nibbles({0, 0, 0, 0, 0, 0, 0, 1})))
                                         << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1" << QStringList{kBoard, kRead1}.join(" | ")
                                         << "";
    Bytes spoilt = kRom1;
    spoilt[3] ^= 0x10;
    QTest::newRow("ROM code spoilt on the line")
        << Setup(with("L1", nibbles(spoilt))) << "K V L0 S0 R0 A0 M0 C0 L1 M1 C1"
        << QStringList{kBoard, kRead0}.join(" | ") << "";
    // The short reply leaves bytes of the release reply behind: they decide "present" and go to MatchRom.
    QTest::newRow("ROM read fails, leftovers not zero")
        << Setup(with("L0", Bytes{0x0A, 0x01})) << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead1}.join(" | ") << "";
    QTest::newRow("skip ROM fails") << Setup(with("S1", std::nullopt)) << "K V L0 S0 R0 A0 M0 C0 L1 S1 M1 C1"
                                    << QStringList{kBoard, kRead0}.join(" | ") << "";
    // The reset's answer is the presence pulse: 0 means no sensor answered it, and the reads stop there.
    QTest::newRow("skip ROM answers 0") << Setup(with("S1", Bytes{0})) << "K V L0 S0 R0 A0 M0 C0 L1 S1 M1 C1"
                                        << QStringList{kBoard, kRead0}.join(" | ") << "";
    Bytes pad = scratchpad(0x31, 75, -10);
    pad[0] ^= 0x04;
    QTest::newRow("scratchpad spoilt on the line")
        << Setup(with("R0", nibbles(pad))) << "K V L0 S0 R0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead1}.join(" | ") << "";
    QTest::newRow("alarm read fails") << Setup(with("A0", std::nullopt)) << kAll
                                      << QStringList{kBoard, kRead1}.join(" | ") << "";
    QTest::newRow("alarm 1") << Setup(with("A1", Bytes{1})) << kAll
                             << QStringList{kBoard, kRead0, kRead1 + " alarm"}.join(" | ") << "";
    // The alarm reply carries no check: anything but 0 or 1 is a failed read, not an alarm.
    QTest::newRow("alarm reply 2 is a failed read")
        << Setup(with("A1", Bytes{2})) << kAll << QStringList{kBoard, kRead0}.join(" | ") << "";
    // A temperature no such sensor measures is a failed read, however good its CRC-8.
    for (int16_t raw : {int16_t(0x7FFF), int16_t(-0x8000), int16_t(251)})
        QTest::addRow("DS18S20 register %04x is a failed read", uint16_t(raw))
            << Setup(with("R0", nibbles(scratchpad(raw, 75, -10)))) << "K V L0 S0 R0 M0 C0 L1 S1 R1 A1 M1 C1"
            << QStringList{kBoard, kRead1}.join(" | ") << "";
    // Another family's scratchpad is read by its own format: a DS18B20's 25.0625 °C (90 01 was read as 200.0 by
    // the DS18S20's counts, the reserved 0C 10), a DS18B20's impossible register, a device that is no thermometer.
    const auto family = [](uint8_t code, Bytes bytes) {
        Bytes rom = kRom0;
        rom[0] = code;
        rom[7] = crc8(std::span(rom).first(7));
        bytes.push_back(crc8(bytes));
        // A sensor just put in: one cycle starts its first conversion.
        return [=](Board& b, LineMonitor& m, const Recorder&) {
            b.reply["L0"] = nibbles(rom);
            b.reply["R0"] = nibbles(bytes);
            m.runCycle();
        };
    };
    QTest::newRow("DS18B20") << Setup(family(0x28, {0x91, 0x01, 0x4B, 0xF6, 0x7F, 0xFF, 0x0C, 0x10})) << kAll
                             << QStringList{kBoard, "0: 28-000800554d4c 25.0625 th=75 tl=-10", kRead1}.join(" | ")
                             << "";
    QTest::newRow("DS18B20 register 7fff is a failed read")
        << Setup(family(0x28, {0xFF, 0x7F, 0x4B, 0xF6, 0x7F, 0xFF, 0x0C, 0x10}))
        << "K V L0 S0 R0 M0 C0 L1 S1 R1 A1 M1 C1" << QStringList{kBoard, kRead1}.join(" | ") << "";
    QTest::newRow("no thermometer")
        << Setup(family(0x3A, {0x32, 0x00, 0x4B, 0xF6, 0xFF, 0xFF, 0x0C, 0x10})) << kAll
        << QStringList{kBoard, "0: 3a-000800554d4c no temperature th=75 tl=-10", kRead1}.join(" | ") << "";
    // Stray bytes after a reply are thrown away before the next request, not taken for its reply.
    Bytes trailing = nibbles(scratchpad(0x31, 75, -10));
    trailing.insert(trailing.end(), {1, 1});
    QTest::newRow("surplus after a reply is not the next reply")
        << Setup(with("R0", trailing)) << kAll << QStringList{kBoard, kRead0, kRead1}.join(" | ") << "";
    // The write's traffic is the designed one, byte for byte; it counts as written once the next read shows it.
    QTest::newRow("pending write") << Setup(pending(1, 75, -10))
                                   << "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 S1 W1(th=4b,tl=f6) S1 P1 M1 C1"
                                   << QStringList{kBoard, kRead0, kRead1}.join(" | ") << "1: written";
    QTest::newRow("pending write at the ends of the range")
        << Setup(pending(0, 127, -128)) << "K V L0 S0 R0 A0 S0 W0(th=7f,tl=80) S0 P0 M0 C0 L1 S1 R1 A1 M1 C1"
        << QStringList{kBoard, kRead0, kRead1}.join(" | ") << "0: written";
    // What the sensor holds already is not written again: no EEPROM copy is spent on it.
    QTest::newRow("pending write of the values held")
        << Setup(pending(0, 75, -10)) << kAll
        << QStringList{kBoard, kRead0, "0: unchanged the sensor holds TH 75 °C, TL -10 °C already: nothing written",
                       kRead1}
               .join(" | ")
        << "";
}

void TestLineMonitor::cycle() {
    QFETCH(Setup, setup);
    QFETCH(QString, commands);
    QFETCH(QString, events);
    QFETCH(QString, then);

    Rig rig;
    setup(rig.board, rig.monitor, rig.record);
    forget(rig.link);
    rig.record.events.clear();
    rig.cycle();
    rig.link.LinkGetByte(); // ends the run of the last one-way command

    QCOMPARE(sent(rig.link), commands);
    QCOMPARE(rig.record.text(), events);
    QCOMPARE(rig.link.opens.size(), size_t(1)); // the link was opened before, with the same settings
    rig.record.events.clear();
    rig.cycle();
    QCOMPARE(rig.record.results(), then);
}

// Each family gets the Write Scratchpad it takes: a DS18B20, DS1822 or DS1825 its configuration byte back after
// TH and TL, so its resolution (what the next reading shows) stays as it was; a DS18S20 TH and TL alone; a device
// that is no thermometer nothing, with the reason.
void TestLineMonitor::writeKeepsTheConfigurationOfItsFamily_data() {
    QTest::addColumn<uint8_t>("family");
    QTest::addColumn<std::optional<uint8_t>>("configuration");
    QTest::addColumn<QString>("write"); // what the cycle sends after its skip ROM, up to the copy
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reading"); // channel 0 in the cycle after the write

    // Register 0x196 is 25.375 °C at 12 and 11 bits, 25.25 at 10, 25.0 at 9.
    QTest::newRow("DS18B20 at 10 bits") << uint8_t(0x28) << std::optional<uint8_t>(0x3F)
                                        << "W0(th=37,tl=05,cfg=3f) S0 P0"
                                        << "0: written"
                                        << "0: 28-000800554d4c 25.25 th=55 tl=5";
    QTest::newRow("DS1822 at 11 bits") << uint8_t(0x22) << std::optional<uint8_t>(0x5F)
                                       << "W0(th=37,tl=05,cfg=5f) S0 P0"
                                       << "0: written"
                                       << "0: 22-000800554d4c 25.375 th=55 tl=5";
    QTest::newRow("DS1825 at 12 bits") << uint8_t(0x3B) << std::optional<uint8_t>(0x7F)
                                       << "W0(th=37,tl=05,cfg=7f) S0 P0"
                                       << "0: written"
                                       << "0: 3b-000800554d4c 25.375 th=55 tl=5";
    QTest::newRow("DS18S20") << uint8_t(0x10) << std::optional<uint8_t>() << "W0(th=37,tl=05) S0 P0"
                             << "0: written"
                             << "0: 10-000800554d4c 25.0 th=55 tl=5";
    QTest::newRow("no thermometer")
        << uint8_t(0x3A) << std::optional<uint8_t>() << ""
        << "0: refused 3a-000800554d4c is no thermometer whose thresholds this program writes (family 0x3a): "
           "nothing written"
        << "0: 3a-000800554d4c no temperature th=75 tl=-10";
}

void TestLineMonitor::writeKeepsTheConfigurationOfItsFamily() {
    QFETCH(uint8_t, family);
    QFETCH(std::optional<uint8_t>, configuration);
    QFETCH(QString, write);
    QFETCH(QString, result);
    QFETCH(QString, reading);

    Rig rig;
    Bytes rom = kRom0;
    rom[0] = family;
    rom[7] = crc8(std::span(rom).first(7));
    rig.board.reply["L0"] = nibbles(rom);
    rig.board.raw[0] = configuration ? 0x196 : 0x32;
    rig.board.configuration[0] = configuration;
    rig.board.reply["R0"] =
        nibbles(configuration ? scratchpadB20(0x196, 75, -10, *configuration) : scratchpad(0x32, 75, -10));
    rig.cycle(); // the new sensor is read, its first conversion started
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    forget(rig.link);
    rig.record.events.clear();
    rig.cycle();
    rig.link.LinkGetByte();
    const QString sent0 = sent(rig.link);
    const qsizetype from = sent0.indexOf("A0 S0 ");
    QCOMPARE(from >= 0 ? sent0.mid(from + 6).section(" M0", 0, 0) : QString(), write);
    QCOMPARE(rig.board.configuration[0], configuration); // the sensor's resolution as it was
    rig.cycle();                                         // reads the write back
    QCOMPARE(rig.record.results(), result);
    QVERIFY2(rig.record.events.contains(reading), qPrintable(rig.record.text()));
}

// A confirmed change goes only to the very sensor it was confirmed on, read whole at the same place in the cycle
// that writes; anything else drops it, with the reason, and nothing is written.
void TestLineMonitor::writeGoesOnlyToTheSensorItWasConfirmedOn_data() {
    QTest::addColumn<LinkSettings>("settings");
    QTest::addColumn<Setup>("change"); // between the confirmation and the next cycle
    QTest::addColumn<QString>("result");
    LinkSettings p2p;
    LinkSettings bus;
    bus.mode = LinkSettings::Mode::MasterSlave;
    bus.slaveAddress = 130;
    const auto settings = [](LinkSettings s, auto edit) {
        return Setup([=](Board&, LineMonitor& m, const Recorder&) mutable {
            edit(s);
            m.setSettings(s);
        });
    };

    QTest::newRow("address switched") << bus << settings(bus, [](LinkSettings& s) {
        s.slaveAddress = 131;
    }) << "0: dropped it was confirmed on board 130, this cycle read board 131: nothing written";
    QTest::newRow("port switched")
        << p2p << settings(p2p, [](LinkSettings& s) { s.port = 2; })
        << "0: dropped it was confirmed on COM1 \u2192 /dev/ttyUSB0, this cycle read COM2 \u2192 /dev/ttyUSB0: "
           "nothing written";
    QTest::newRow("mode switched") << p2p << settings(p2p, [](LinkSettings& s) {
        s.mode = LinkSettings::Mode::MasterSlaveRts;
    }) << "0: dropped the link settings changed since it was confirmed: nothing written";
    QTest::newRow("sensor replaced on the channel")
        << p2p << Setup([](Board& b, LineMonitor&, const Recorder&) { b.reply["L0"] = nibbles(kRom1); })
        << "0: dropped it was confirmed on sensor 10-000800554d4c, the line holds sensor 10-000801523ba2 now: "
           "nothing written";
    QTest::newRow("sensor absent") << p2p << Setup([](Board& b, LineMonitor&, const Recorder&) {
        b.reply["L0"] = Bytes(16, 0);
    }) << "0: dropped no sensor on the line: nothing written";
    // Gone in the middle of the cycle: its ROM code came, its reads did not.
    QTest::newRow("sensor gone after its ROM code")
        << p2p << Setup([](Board& b, LineMonitor&, const Recorder&) { b.reply["S0"] = Bytes{0}; })
        << "0: dropped the sensor could not be read in this cycle: nothing written";
}

void TestLineMonitor::writeGoesOnlyToTheSensorItWasConfirmedOn() {
    QFETCH(LinkSettings, settings);
    QFETCH(Setup, change);
    QFETCH(QString, result);

    Rig rig(settings);
    rig.link.linkStatus.device = "/dev/ttyUSB0";
    rig.cycle(); // read once more on the device named
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    change(rig.board, rig.monitor, rig.record);
    forget(rig.link);
    rig.record.events.clear();
    rig.cycle();
    rig.link.LinkGetByte();
    QCOMPARE(rig.record.results(), result);
    QVERIFY2(!sent(rig.link).contains("W0"), qPrintable(sent(rig.link)));
    QCOMPARE(rig.board.copies, 0);
}

// The same for a request based on a reading older than the sensor now on the line: the user confirmed on the sensor
// before it, even if the monitor has read the new one meanwhile; and for a device the port stands for now.
void TestLineMonitor::writeConfirmedOnAnEarlierSensorIsDropped() {
    Rig rig;
    const ThresholdRequest before = rig.record.request(0, 55, 5);
    rig.board.reply["L0"] = nibbles(kRom1);
    rig.cycle();
    rig.monitor.requestThresholds(before);
    rig.record.events.clear();
    rig.cycle();
    QCOMPARE(rig.record.results(),
             "0: dropped another sensor was read on the channel since the values were confirmed: nothing written");

    rig.board.reply["L0"] = nibbles(kRom0);
    rig.cycle();
    rig.link.linkStatus.device = "/dev/ttyUSB0";
    rig.cycle();
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    rig.link.linkStatus.device = "/dev/ttyUSB1";
    rig.record.events.clear();
    rig.cycle();
    QCOMPARE(rig.record.results(),
             "0: dropped it was confirmed on COM1 \u2192 /dev/ttyUSB0, this cycle read COM1 \u2192 "
             "/dev/ttyUSB1: nothing written");
    QCOMPARE(rig.board.copies, 0);
}

// The outcome is what the board and the sensor confirmed: a step that is not confirmed ends the write there,
// and "written" comes only from a later read of the scratchpad that shows the new values.
void TestLineMonitor::writeIsWhatTheBoardConfirmed_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<Setup>("fault");
    QTest::addColumn<QString>("commands"); // of channel 0 in the writing cycle, from its scratchpad read on
    QTest::addColumn<QString>("results");  // of the writing cycle and the one after
    const QString write = "S0 W0(th=37,tl=05) S0 P0";
    const auto fault = [](auto edit) { return Setup([=](Board& b, LineMonitor&, const Recorder&) { edit(b); }); };

    for (int mode : {0, 1}) {
        const char* m = mode == 0 ? "p2p" : "ms1";
        QTest::addRow("%s: written", m) << mode << fault([](Board&) {}) << "R0 A0 " + write + " M0"
                                        << "0: written";
        QTest::addRow("%s: no presence before the write", m)
            << mode << fault([](Board& b) {
                   b.once["S0"] = {Bytes{1}, Bytes{0}};
               })
            << "R0 A0 S0 M0"
            << "0: not written the sensor did not answer the reset before the write: nothing written";
        QTest::addRow("%s: no presence before the copy", m)
            << mode << fault([](Board& b) {
                   b.once["S0"] = {Bytes{1}, Bytes{1}, Bytes{0}};
               })
            << "R0 A0 S0 W0(th=37,tl=05) S0 M0"
            << "0: not written the sensor did not answer the reset before the copy: the values reached its "
               "scratchpad, not its EEPROM";
        QTest::addRow("%s: the sensor did not take it", m)
            << mode << fault([](Board& b) { b.takesWrites = false; }) << "R0 A0 " + write + " M0"
            << "0: not written the sensor holds TH 75 °C, TL -10 °C after the write: it did not take it";
        QTest::addRow("%s: gone before the read-back", m)
            << mode << fault([](Board& b) {
                   b.once["L0"] = {nibbles(kRom0), Bytes(16, 0)};
               })
            << "R0 A0 " + write + " M0"
            << "0: not written no sensor answered before the write could be read back: it is not confirmed";
    }
    QTest::newRow("ms1: write not acknowledged")
        << 1 << fault([](Board& b) { b.unacknowledged = {"W0"}; }) << "R0 A0 S0 W0(th=37,tl=05) M0"
        << "0: not written the board did not acknowledge the write: nothing written";
    QTest::newRow("ms1: copy not acknowledged")
        << 1 << fault([](Board& b) { b.unacknowledged = {"P0"}; }) << "R0 A0 " + write + " M0"
        << "0: not written the board did not acknowledge the copy: the values reached the sensor's scratchpad, not "
           "its EEPROM";
}

void TestLineMonitor::writeIsWhatTheBoardConfirmed() {
    QFETCH(int, mode);
    QFETCH(Setup, fault);
    QFETCH(QString, commands);
    QFETCH(QString, results);

    LinkSettings s;
    s.mode = static_cast<LinkSettings::Mode>(mode);
    Rig rig(s);
    fault(rig.board, rig.monitor, rig.record);
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    rig.cycle();
    rig.link.LinkGetByte();
    const QString all = sent(rig.link);
    QVERIFY2(all.contains(commands + " C0 L1"), qPrintable(all));
    rig.cycle();
    QCOMPARE(rig.record.results(), results);
}

// A read-back that fails is waited for a few cycles; then the write is reported as not confirmed.
void TestLineMonitor::readBackThatFailsIsNotConfirmed() {
    Rig rig;
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    rig.cycle();
    rig.board.reply["A0"] = std::nullopt;
    for (int i = 0; i < LineMonitor::kConfirmCycles - 1; ++i) {
        rig.cycle();
        QCOMPARE(rig.record.results(), "");
    }
    rig.cycle();
    QCOMPARE(rig.record.results(), "0: not written the sensor could not be read back after the write: it is not "
                                   "confirmed");
}

// Copies to a sensor's EEPROM are limited whoever asks: a burst beyond the limit is refused with the reason, and
// logged once however many are refused, with their count once a minute: the last ones' also when no refusal follows
// them (here: when the monitor goes); a second request before the write merges into the first.
void TestLineMonitor::eepromCopiesAreLimited() {
    auto rig = std::make_unique<Rig>();
    auto now = CopyLimitStore::Clock::now();
    rig->copies->setClock([&now] { return now; });
    QStringList logged;
    static QStringList* sink = nullptr;
    sink = &logged;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
        if (QByteArray(c.category) == "es1wr.monitor" && (m.contains("copies at once") || m.contains("refused")))
            *sink << m;
    });
    const int burst = EepromCopyLimit::kBurst;
    for (int i = 0; i < burst + 4; ++i) {
        rig->monitor.requestThresholds(rig->record.request(0, int8_t(80 + i), 5));
        rig->cycle();
        rig->cycle();
    }
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    QCOMPARE(rig->board.copies, burst);
    const QStringList results = rig->record.results().split(" | ");
    QCOMPARE(results.count("0: written"), burst);
    QCOMPARE(results.size(), burst + 4);
    QVERIFY2(results.last().startsWith("0: refused the EEPROM of sensor 10-000800554d4c takes 16 copies at once, then "
                                       "one every 4 h; the next in "),
             qPrintable(results.last()));
    QCOMPARE(logged.size(), 2);
    QVERIFY2(logged[0].startsWith("channel 1: the EEPROM of sensor 10-000800554d4c takes 16 copies at once"),
             qPrintable(logged[0]));
    QCOMPARE(logged[1], "sensor 10-000800554d4c: further refused writes are summed up once a minute");

    // Time gives it back, one copy at a time; a TL asked while a TH waits goes out with it.
    now += EepromCopyLimit::kEvery;
    ThresholdRequest th = rig->record.request(0, 40, 0);
    th.keepTl = true;
    ThresholdRequest tl = rig->record.request(0, 0, -20);
    tl.keepTh = true;
    rig->monitor.requestThresholds(th);
    rig->monitor.requestThresholds(tl);
    rig->record.events.clear();
    rig->cycle();
    rig->cycle();
    QCOMPARE(rig->record.results(), "0: written");
    QVERIFY(rig->record.text().contains("th=40 tl=-20"));
    QCOMPARE(rig->board.copies, burst + 1);
    rig->monitor.requestThresholds(rig->record.request(0, 41, -20));
    rig->cycle();
    QVERIFY(rig->record.results().endsWith("the next in 4 h 0 min: nothing written"));
    // The flood's tail (three refusals after the first logged one, and this one) is told once, when no refusal
    // follows it within the minute.
    QCOMPARE(logged.size(), 2);
    rig.reset();
    QCOMPARE(logged.size(), 3);
    QVERIFY2(logged[2].startsWith("sensor 10-000800554d4c: 4 more writes refused in the last minute, the latest: the "
                                  "EEPROM of sensor 10-000800554d4c takes 16 copies at once") &&
                 logged[2].endsWith("the next in 4 h 0 min: nothing written"),
             qPrintable(logged[2]));
}

void TestLineMonitor::copyLimitHoldsAcrossProgramsAndRestarts_data() {
    QTest::addColumn<Between>("between");
    QTest::addColumn<bool>("sameProgram"); // the later monitor is of the program that spent the burst
    QTest::addColumn<QString>("result");   // of the later monitor's write
    using TimePoint = CopyLimitStore::Clock::time_point;
    const QString refused = "0: refused the EEPROM of sensor 10-000800554d4c takes 16 copies at once";
    QTest::newRow("another program") << Between([](const QString&, CopyLimitStore&, TimePoint&) {}) << false << refused;
    QTest::newRow("restarted after a reboot") << Between([](const QString&, CopyLimitStore& later, TimePoint& now) {
        later.setBootId("another boot");
        now = TimePoint(std::chrono::minutes(1)); // the new boot's clock starts again
    }) << false << refused;
    QTest::newRow("lines that make no sense") << Between([](const QString& path, CopyLimitStore&, TimePoint&) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("10 zz\n\xff\xfe nonsense\n104c4d5500080000 1 2\n");
    }) << false << refused;
    // A file that cannot be used leaves the program its own count.
    QTest::newRow("the file cannot be used") << Between([](const QString& path, CopyLimitStore&, TimePoint&) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    }) << true << refused;
    QTest::newRow("time gives one back") << Between([](const QString&, CopyLimitStore&, TimePoint& now) {
        now += EepromCopyLimit::kEvery;
    }) << false << "0: written";
}

// The copies a sensor's EEPROM may take are counted in one file for every program of the user, restarted or not:
// a program that starts after another spent the burst may copy no more.
void TestLineMonitor::copyLimitHoldsAcrossProgramsAndRestarts() {
    QFETCH(Between, between);
    QFETCH(bool, sameProgram);
    QFETCH(QString, result);
    QTemporaryDir state;
    const QString path = state.filePath("es1wr/eeprom-copies");
    auto now = CopyLimitStore::Clock::now();
    auto first = std::make_shared<CopyLimitStore>(path);
    first->setClock([&now] { return now; });
    {
        Rig rig({}, first);
        for (int i = 0; i < EepromCopyLimit::kBurst; ++i) {
            rig.monitor.requestThresholds(rig.record.request(0, int8_t(80 + i), 5));
            rig.cycle();
            rig.cycle();
        }
        QCOMPARE(rig.board.copies, EepromCopyLimit::kBurst);
    }
    auto later = sameProgram ? first : std::make_shared<CopyLimitStore>(path);
    later->setClock([&now] { return now; });
    between(path, *later, now);
    Rig rig({}, later);
    rig.monitor.requestThresholds(rig.record.request(0, 40, 5));
    rig.cycle();
    rig.cycle();
    QVERIFY2(rig.record.results().startsWith(result), qPrintable(rig.record.results()));
    QCOMPARE(rig.board.copies, result == "0: written" ? 1 : 0);
}

void TestLineMonitor::sameValuesAreSkippedOnlyWhenTheEepromHoldsThem_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<Setup>("fault");       // of the first write
    QTest::addColumn<bool>("otherProgram"); // the values are asked again of another program on the same line
    QTest::addColumn<QString>("again");     // what becomes of them
    const QString unchanged = "0: unchanged the sensor holds TH 55 °C, TL 5 °C already: nothing written";
    const auto fault = [](auto edit) { return Setup([=](Board& b, LineMonitor&, const Recorder&) { edit(b); }); };
    const Setup none = fault([](Board&) {});
    const Setup noCopy = fault([](Board& b) { b.once["S0"] = {Bytes{1}, Bytes{1}, Bytes{0}}; });
    const Setup copyUnacknowledged = fault([](Board& b) { b.unacknowledged = {"P0"}; });
    for (bool other : {false, true}) {
        const char* who = other ? "another program" : "the same program";
        QTest::addRow("copied and read back, %s", who) << 0 << none << other << unchanged;
        QTest::addRow("no presence before the copy, %s", who) << 0 << noCopy << other << "0: written";
        QTest::addRow("ms1: copy not acknowledged, %s", who) << 1 << copyUnacknowledged << other << "0: written";
    }
}

// A write whose copy did not go out leaves the values in the scratchpad alone: asked again, whoever asks, they
// are written and copied, not answered "already there"; what a confirmed copy put in the EEPROM is not written
// again.
void TestLineMonitor::sameValuesAreSkippedOnlyWhenTheEepromHoldsThem() {
    QFETCH(int, mode);
    QFETCH(Setup, fault);
    QFETCH(bool, otherProgram);
    QFETCH(QString, again);
    LinkSettings s;
    s.mode = static_cast<LinkSettings::Mode>(mode);
    Rig first(s);
    fault(first.board, first.monitor, first.record);
    first.monitor.requestThresholds(first.record.request(0, 55, 5));
    first.cycle();
    first.cycle();
    first.board.unacknowledged.clear();
    first.board.once.clear();
    const int copies = first.board.copies;
    std::optional<Rig> second;
    if (otherProgram)
        second.emplace(s, first.copies, first.board);
    Rig& rig = otherProgram ? *second : first;
    rig.record.events.clear();
    rig.monitor.requestThresholds(rig.record.request(0, 55, 5));
    rig.cycle();
    rig.cycle();
    QCOMPARE(rig.record.results(), again);
    QCOMPARE(rig.board.copies - copies, again == "0: written" ? 1 : 0);
}

void TestLineMonitor::masterSlaveCycleAndSlaveAddress() {
    for (int address : {128, 255}) {
        ScriptedLink link;
        Board board;
        board.attach(link);
        LineMonitor monitor(link);
        monitor.setConversionTime(std::chrono::milliseconds(0));
        Recorder record(monitor);
        monitor.openLink();
        LinkSettings s;
        s.mode = LinkSettings::Mode::MasterSlave;
        s.slaveAddress = address;
        monitor.setSettings(s);
        monitor.runCycle();
        QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 5, 0}, {1, 5, 1}}));
        QCOMPARE(record.events.size(), 3);
        record.events.clear();
        {
            const auto lock = link.lock();
            link.exchanges.clear();
        }
        monitor.runCycle();
        QCOMPARE(sent(link), kAll);
        QCOMPARE(link.exchanges.front().request, Bytes{}); // FlushRx: the address alone
        for (const auto& e : link.exchanges)
            QCOMPARE(e.slave, address);
        QCOMPARE(record.text(), QStringList({kBoard, kRead0, kRead1}).join(" | "));
    }
}

// A bus of boards: the line opens once, each board's cycle goes to its own address and comes back as one result
// named after it, and a threshold write goes to the board it was asked for alone.
void TestLineMonitor::busOfBoardsOnOneLine() {
    ScriptedLink link;
    Board board; // every address answers alike
    board.attach(link);
    LineMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(0));
    Recorder record(monitor);
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = 130;
    monitor.setSettings(s);
    monitor.setAddresses({130, 131, 140});
    monitor.openLink();
    QCOMPARE(monitor.boards().size(), size_t(3));
    std::vector<CycleResult> sweep;
    for (std::size_t i = 0; i < 3; ++i)
        sweep.push_back(monitor.runCycle(i));
    QCOMPARE(link.opens.size(), size_t(1));
    QStringList names;
    for (const CycleResult& c : sweep) {
        names << c.id.key() + "=" + c.id.name();
        QVERIFY(c.answering() && c.readings[0] && c.readings[1]);
        QCOMPARE(c.thresholds.size(), size_t(0));
    }
    QCOMPARE(names.join(", "), QString("130=board 130, 131=board 131, 140=board 140"));
    {
        const auto lock = link.lock();
        std::set<int32_t> slaves;
        for (const auto& e : link.exchanges)
            slaves.insert(e.slave);
        QCOMPARE(slaves, (std::set<int32_t>{130, 131, 140}));
    }

    // Asked for board 131 on the reading its cycle gave: the other boards' cycles write nothing.
    ThresholdRequest r;
    r.channel = 0;
    r.thresholds = {30, 5};
    r.basedOn = sweep[1].readings[0]->sequence;
    monitor.requestThresholds(sweep[1].id, r);
    // A board the monitor does not poll: dropped, and told before the next cycle.
    BoardId other = sweep[1].id;
    other.address = 200;
    monitor.requestThresholds(other, r);
    forget(link);
    record.events.clear();
    const CycleResult first = monitor.runCycle(0);
    QCOMPARE(record.results(), QString("0: dropped board 200 is not polled: nothing written"));
    QCOMPARE(first.thresholds.size(), size_t(0));
    QVERIFY(!sent(link).contains("W0"));
    forget(link);
    monitor.runCycle(1);
    QVERIFY2(sent(link).contains("S0 W0(th=1e,tl=05) S0 P0"), qPrintable(sent(link)));
    monitor.runCycle(2);
    QCOMPARE(monitor.runCycle(1).threshold(0)->outcome, ThresholdResult::Outcome::Written);
    QCOMPARE(link.opens.size(), size_t(1));
}

void TestLineMonitor::settingsTakeEffectAtTheNextCycle() {
    ScriptedLink link;
    Board board;
    LineMonitor monitor(link);
    monitor.openLink();

    // Chosen while the cycle runs (as the board is asked its first question, so that no thread has to catch the
    // moment): this cycle stays on the old port, the next opens the new one first.
    std::optional<bool> runningWhenChosen;
    link.respond([&](const Bytes& request) {
        if (!runningWhenChosen) {
            runningWhenChosen = monitor.cycleRunning();
            LinkSettings s;
            s.port = 2;
            monitor.setSettings(s);
        }
        return board.answer(request);
    });
    monitor.runCycle();
    QCOMPARE(runningWhenChosen, std::optional<bool>(true));
    QCOMPARE(link.opens.size(), size_t(1));
    QCOMPARE(monitor.activeSettings().port, 1);
    const int readsBefore = link.getByteCalls;
    monitor.runCycle();
    QCOMPARE(link.opens.back(), (std::vector<int32_t>{2, 5, 0}));
    QVERIFY(link.getByteCalls > readsBefore);

    // Changed and changed back between two cycles: the link is left alone.
    LinkSettings s = monitor.settings();
    s.baud = LinkSettings::Baud::Rate38400;
    monitor.setSettings(s);
    s.baud = LinkSettings::Baud::Rate19200;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.size(), size_t(2));

    // Second, then third mode before a poll: one re-open, with mode 2. The address alone never re-opens.
    s.mode = LinkSettings::Mode::MasterSlave;
    monitor.setSettings(s);
    s.mode = LinkSettings::Mode::MasterSlaveRts;
    s.slaveAddress = 201;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.back(), (std::vector<int32_t>{2, 5, 2}));
    s.slaveAddress = 202;
    monitor.setSettings(s);
    monitor.runCycle();
    QCOMPARE(link.opens.size(), size_t(3));
    QCOMPARE(link.exchanges.back().slave, 202);
}

// A change confirmed on a reading from before the sensor went away and came back is not written: the sensor
// on the line may be another one now.
void TestLineMonitor::writeConfirmedBeforeTheSensorWentAwayIsDropped() {
    Rig rig;
    const ThresholdRequest r = rig.record.request(0, 30, 5); // the reading the user confirms on
    rig.board.reply["L0"] = Bytes(16, 0);
    rig.cycle();
    rig.board.reply["L0"] = nibbles(kRom0);
    rig.monitor.requestThresholds(r);
    rig.record.events.clear();
    rig.cycle();
    // Back on the line, the sensor is unconverted again: its reading carries no temperature yet.
    QCOMPARE(rig.record.text(), QStringList({kBoard, "0: 10-000800554d4c unconverted th=75 tl=-10",
                                             "0: dropped the sensor went away: nothing written", kRead1})
                                    .join(" | "));
    QVERIFY(!sent(rig.link).contains("W0"));
}

// A sensor's first reading after it appeared, or after another sensor took its place, holds its power-on value,
// 85.0 °C: it carries the ROM code and thresholds but no temperature. Its alarm is the board's answer when that
// is 1 (only a conversion sets the flag); a 0 then says nothing yet (the Recorder checks: not read, never off).
void TestLineMonitor::noTemperatureBeforeTheFirstConversion() {
    ScriptedLink link;
    Board board;
    board.reply["R0"] = nibbles(scratchpad(0xAA, 75, -10));
    board.reply["A0"] = Bytes{0}; // just powered up: the flag is clear
    board.attach(link);
    LineMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(200));
    Recorder record(monitor);
    const QString unconverted0 = "0: 10-000800554d4c unconverted th=75 tl=-10 alarm";
    const QString hot0 = "0: 10-000800554d4c 85.0 th=75 tl=-10 alarm";
    const auto cycle = [&] {
        record.events.clear();
        monitor.runCycle();
        return record.events.join(" | ").split(" | 1: ").first().split("board 1.3 | ").last();
    };
    const auto conversionEnds = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    QCOMPARE(cycle(), QString("0: 10-000800554d4c unconverted th=75 tl=-10"));
    board.reply["A0"] = Bytes{1};    // 85.0 is above TH 75
    QCOMPARE(cycle(), unconverted0); // started, but not yet ended: the board's alarm is shown all the same
    conversionEnds();
    QCOMPARE(cycle(), hot0); // converted since: a real 85.0 °C is shown, with its alarm
    QCOMPARE(cycle(), hot0); // and the conversions that follow change nothing of that
    // Another sensor on the line: unconverted again.
    board.reply["L0"] = nibbles(kRom1);
    QCOMPARE(cycle(), QString("0: 10-000801523ba2 unconverted th=75 tl=-10 alarm"));
    conversionEnds();
    QCOMPARE(cycle(), QString("0: 10-000801523ba2 85.0 th=75 tl=-10 alarm"));
    // Unplugged and plugged in again: powered up anew.
    board.reply["L0"] = Bytes(16, 0);
    QCOMPARE(cycle(), QString("0: absent"));
    board.reply["L0"] = nibbles(kRom0);
    QCOMPARE(cycle(), unconverted0);
    conversionEnds();
    QCOMPARE(cycle(), hot0);
    // A board that falls silent may have lost power too.
    board.reply["K"] = std::nullopt;
    cycle();
    board.reply["K"] = Bytes{1};
    QCOMPARE(cycle(), unconverted0);
    conversionEnds();
    QCOMPARE(cycle(), hot0);
}

// The caller's thread never waits for the board: its events run while a cycle waits on the line. The pause between
// two cycles costs the monitor's thread one wake-up, when it ends.
void TestLineMonitor::pollsOnItsOwnThread() {
    ScriptedLink link;
    Board board;
    board.reply["K"] = std::nullopt;
    std::vector<long> waitsAtCheck; // the monitor's thread's waits so far, as each cycle asks K
    link.respond([&](const Bytes& request) {
        if (nameOf(request) == "K")
            waitsAtCheck.push_back(threadWaits());
        return board.answer(request);
    });
    LineMonitor monitor(link);
    // Counted on the monitor's thread, where its sinks are called.
    struct Count : CycleSink {
        std::atomic<int> cycles = 0;
        std::atomic<int> absent = 0;
        std::atomic<bool> onMonitorThread = true;
        std::vector<long> waitsAtEnd;
        void cycle(const CycleResult& c) override {
            onMonitorThread = onMonitorThread && QThread::currentThread() != QCoreApplication::instance()->thread();
            for (const auto& r : c.readings)
                absent += r && !r->present;
            waitsAtEnd.push_back(threadWaits());
            ++cycles;
        }
    } count;
    monitor.addSink(&count);
    monitor.start();
    QVERIFY(monitor.polling());
    QCOMPARE(link.opens.size(), size_t(1)); // opened before the first cycle
    int ticksDuringCycles = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksDuringCycles += monitor.cycleRunning(); });
    tick.start();
    QTRY_VERIFY(count.cycles >= 3);
    QVERIFY(ticksDuringCycles > 0);
    QVERIFY(count.absent >= 6); // both channels absent, every cycle, handed over on the monitor's thread
    QVERIFY(count.onMonitorThread);
    monitor.stop();
    QVERIFY(!monitor.polling());
    QCOMPARE(monitor.thread(), QThread::currentThread());
    QVERIFY(waitsAtCheck.size() >= 3);
    for (size_t i = 0; i + 1 < waitsAtCheck.size() && i < count.waitsAtEnd.size(); ++i)
        QCOMPARE(waitsAtCheck[i + 1] - count.waitsAtEnd[i], 1L);
}

// Stopping in the middle of a cycle lets it finish, with a threshold write that it has begun.
void TestLineMonitor::stopLetsTheRunningCycleFinish() {
    ScriptedLink link;
    Board board;
    // A slow second sensor: its scratchpad reply takes a while, and the write is confirmed meanwhile.
    std::atomic<int> slowReads = 0;
    link.respond([&board, &slowReads](const Bytes& r) -> std::optional<Bytes> {
        if (nameOf(r) == "R1") {
            ++slowReads;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return board.answer(r);
    });
    LineMonitor monitor(link);
    struct Seen : CycleSink {
        std::atomic<quint64> channel1 = 0;
        std::atomic<int> results = 0;
        void cycle(const CycleResult& c) override {
            if (c.readings[1] && c.readings[1]->present)
                channel1 = c.readings[1]->sequence;
            results += int(c.thresholds.size());
        }
    } seen;
    monitor.addSink(&seen);
    monitor.start();
    // The second cycle has read channel 0 and waits for channel 1's scratchpad.
    QTRY_VERIFY(seen.channel1 != 0 && slowReads == 2);
    ThresholdRequest r;
    r.channel = 1;
    r.thresholds = {30, 5};
    r.basedOn = seen.channel1;
    monitor.requestThresholds(r);
    monitor.stop();
    QVERIFY(!monitor.cycleRunning());
    link.LinkGetByte();
    QVERIFY2(sent(link).endsWith("S1 W1(th=1e,tl=05) S1 P1 M1 C1"), qPrintable(sent(link)));
    const int requestsAfterStop = int(link.requests.size());
    QTest::qWait(300);
    QCOMPARE(int(link.requests.size()), requestsAfterStop); // no further cycle
    QCOMPARE(seen.results, 0);                              // and so no read that could confirm the write
}

void TestLineMonitor::linkStatusIsReportedOncePerChange() {
    ScriptedLink link;
    link.linkStatus.code = LinkStatus::Code::PermissionDenied;
    link.linkStatus.device = "/dev/ttyUSB0";
    link.linkStatus.text = "permission denied";
    LineMonitor monitor(link);
    QSignalSpy changes(&monitor, &LineMonitor::linkStatusChanged);
    for (int i = 0; i < 3; ++i)
        monitor.runCycle();
    QCOMPARE(changes.size(), 1);
    link.linkStatus.code = LinkStatus::Code::Up;
    link.linkStatus.text = "open";
    monitor.runCycle();
    monitor.runCycle();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().at(0).value<LinkStatus>().code, LinkStatus::Code::Up);
}

QTEST_GUILESS_MAIN(TestLineMonitor)
#include "test_linemonitor.moc"
