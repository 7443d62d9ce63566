// es1wr-cli as users run it: every command and format in both link modes, a bus of three boards, the exit codes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "processgroup.h"
#include "simprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000; // a whole-bus scan with a board that answers slowly, on a shared machine

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs es1wr-cli with the arguments to its end.
Run cli(const QStringList& arguments) {
    QProcess p;
    p.start(qEnvironmentVariable("ES1WR_CLI"), arguments);
    Run r;
    if (!p.waitForStarted(5000) || !p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(1000);
        r.err = QStringLiteral("did not end");
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Runs es1wr-cli with stdout and stderr on a terminal of its own (a pseudo-terminal without any translation of
// what is written), to its end: everything written, in the order the terminal got it, in out.
Run cliOnTerminal(const QStringList& arguments) {
    Run r;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return r;
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    QProcess p;
    p.setChildProcessModifier([terminal] {
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
    });
    p.start(qEnvironmentVariable("ES1WR_CLI"), arguments);
    const bool started = p.waitForStarted(5000);
    ::close(terminal);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray written;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            written.append(buffer, n);
    };
    QElapsedTimer waited;
    waited.start();
    // The terminal holds a few KiB: it is emptied as the program writes, or the program would wait on it.
    while (started && !p.waitForFinished(50) && waited.elapsed() < kWaitMs)
        drain();
    drain();
    ::close(master);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
        r.err = QStringLiteral("did not end");
        return r;
    }
    r.out = QString::fromUtf8(written);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

using Fields = QMap<QString, QString>;

// JSON lines and CSV rows alike as field maps of texts (true/false as 1/0, null as empty, numbers as Qt prints
// them), so one set of expectations checks both.
QList<Fields> records(const QString& format, const QString& out) {
    QList<Fields> list;
    QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    if (format == "json") {
        for (const QString& line : lines) {
            QJsonParseError error{};
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            if (error.error != QJsonParseError::NoError)
                qWarning("not JSON: %s", qPrintable(line));
            Fields f;
            for (auto it = o.begin(); it != o.end(); ++it) {
                const QJsonValue v = it.value();
                f[it.key()] = v.isBool()     ? QString(v.toBool() ? "1" : "0")
                              : v.isDouble() ? QString::number(v.toDouble())
                              : v.isNull()   ? QString()
                              : v.isArray()
                                  ? QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact))
                                  : v.toString();
            }
            list << f;
        }
        return list;
    }
    if (lines.isEmpty())
        return list;
    const QStringList header = lines.takeFirst().split(u',');
    for (const QString& line : lines) {
        const QStringList values = line.split(u',');
        Fields f;
        for (qsizetype i = 0; i < header.size(); ++i)
            f[header[i]] = values.value(i, QStringLiteral("<missing>"));
        if (values.size() != header.size())
            f["<columns>"] = QString::number(values.size());
        list << f;
    }
    return list;
}

// The board of most tests: release 2.7, sensor 1 at 21.5 °C (no alarm), sensor 2 at -10.5 °C (below TL 10: alarm).
const QStringList kBoard{"--release", "2.7", "--exec", "temp 0 21.5", "--exec", "temp 1 -10.5"};

QStringList linkArguments(const SimProcess& sim, const QString& mode) {
    QStringList a{"--device", sim.link(), "--mode", mode};
    if (mode != "p2p")
        a << "--address"
          << "130";
    return a;
}

// What a reading of the board above must say, per channel (0 or 1).
Fields expected(SimProcess& sim, const QString& mode, int channel) {
    const QString rom = sim.status().value(QStringLiteral("ch%1.rom").arg(channel));
    return Fields{{"address", mode == "p2p" ? QString() : QString("130")},
                  {"release", "2.7"},
                  {"channel", QString::number(channel + 1)},
                  {"present", "1"},
                  {"rom", SimProcess::romName(rom)},
                  {"crc", rom.right(2).toLower()},
                  {"temperature", channel == 0 ? "21.5" : "-10.5"},
                  {"unit", "C"},
                  {"alarm", channel == 0 ? "0" : "1"},
                  {"th", "75"},
                  {"tl", "10"}};
}

const QRegularExpression kIsoUtc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

void compareReading(const Fields& got, const Fields& want) {
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: '%2', not '%3'").arg(it.key(), got.value(it.key()), it.value())));
    QVERIFY2(kIsoUtc.match(got.value("time")).hasMatch(), qPrintable(got.value("time")));
}

// Lines of a file that grows while we watch it.
QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
    // The EEPROM copy limit every es1wr-cli of a test shares: each test (each row) starts with full buckets.
    std::optional<QTemporaryDir> m_state;
private slots:
    void init() {
        m_state.emplace();
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    }
    void readAndWatch_data();
    void readAndWatch();
    void fahrenheit();
    void fullResolution_data();
    void fullResolution();
    void otherFamilyHasNoTemperature_data();
    void otherFamilyHasNoTemperature();
    void setThresholds_data();
    void setThresholds();
    void setOneThresholdOrInFahrenheit_data();
    void setOneThresholdOrInFahrenheit();
    void eepromCopiesAreLimitedAcrossRuns();
    void attachedProgramsAskTheHolder();
    void holderOutputsKeepTheirInterval();
    void setByFamily_data();
    void setByFamily();
    void busOfThreeBoards();
    void interleavedBusHasNoCollisions_data();
    void interleavedBusHasNoCollisions();
    void scanFormats_data();
    void scanFormats();
    void scanTellsWhatItCouldNotRead_data();
    void scanTellsWhatItCouldNotRead();
    void scanShowsEachBoardAsItIsFound();
    void scanThatLosesTheLine_data();
    void scanThatLosesTheLine();
    void notAnswering_data();
    void notAnswering();
    void portCannotOpen_data();
    void portCannotOpen();
    void badArgumentsSendNothing_data();
    void badArgumentsSendNothing();
    void watchOutputReopenAndStop_data();
    void watchOutputReopenAndStop();
    void outputKeepsAnOlderFilesColumns();
    void notRegularFilesRefused_data();
    void notRegularFilesRefused();
    void outputLinesWholeWhenFull_data();
    void outputLinesWholeWhenFull();
    void stopDuringStartUp();
    void stopWhileStdoutIsFull();
    void historyRecordedAndRead();
    void historyBadFiles_data();
    void historyBadFiles();
    void onEventRunsTheCommand();
    void onEventEndedAtStop();
    void names();
    void journalPriorities();
    void csvOpensSafelyInASpreadsheet();
};

void TestCli::readAndWatch_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("format");
    for (const char* command : {"read", "watch"})
        for (const char* mode : {"p2p", "ms1", "ms2"})
            for (const char* format : {"text", "json", "csv"})
                QTest::addRow("%s %s %s", command, mode, format) << command << mode << format;
}

// Every reading is a converted one: the board holds 85 °C until the program's first conversion has ended.
void TestCli::readAndWatch() {
    QFETCH(QString, command);
    QFETCH(QString, mode);
    QFETCH(QString, format);
    SimProcess sim(kBoard + QStringList{"--address", "130"});
    QVERIFY(sim.started());
    QStringList args = QStringList{command, "--format", format} + linkArguments(sim, mode);
    if (command == "watch")
        args << "--count"
             << "2"
             << "--interval"
             << "0.1";
    const Run r = cli(args);
    QCOMPARE(r.exitCode, 0);
    // Nothing on stderr but, from watch, the event of sensor 2's alarm, on when it started.
    const QString alarm = (mode == "p2p" ? QString() : QString("board 130, ")) + "channel 2: alarm: event=alarm-on ";
    QCOMPARE(r.err.count(u'\n'), command == "watch" ? 1 : 0);
    QVERIFY2(command != "watch" || r.err.startsWith("es1wr-cli: " + alarm), qPrintable(r.err));
    const int cycles = command == "watch" ? 2 : 1;

    if (format == "text") {
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2 * cycles);
        for (int i = 0; i < lines.size(); ++i) {
            const Fields want = expected(sim, mode, i % 2);
            const QString& line = lines[i];
            QVERIFY2(
                line.contains(
                    QStringLiteral("channel %1  %2  %3 °C").arg(want["channel"], want["rom"], want["temperature"])),
                qPrintable(line));
            QVERIFY2(line.endsWith(i % 2 ? "ALARM" : "no alarm"), qPrintable(line));
            QCOMPARE(line.contains("board 130"), mode != "p2p");
            QCOMPARE(kIsoUtc.match(line.section(u' ', 0, 0)).hasMatch(), command == "watch");
        }
        return;
    }
    const QList<Fields> got = records(format, r.out);
    QCOMPARE(got.size(), 2 * cycles);
    for (int i = 0; i < got.size(); ++i)
        compareReading(got[i], expected(sim, mode, i % 2));
}

void TestCli::fahrenheit() {
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    const Run r = cli({"read", "--device", sim.link(), "--format", "json", "--fahrenheit"});
    QCOMPARE(r.exitCode, 0);
    const QList<Fields> got = records("json", r.out);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0]["temperature"], QString("70.7"));
    QCOMPARE(got[1]["temperature"], QString("13.1"));
    QCOMPARE(got[0]["th"], QString("167"));
    QCOMPARE(got[0]["tl"], QString("50"));
    QCOMPARE(got[0]["unit"], QString("F"));
}

void TestCli::fullResolution_data() {
    QTest::addColumn<QString>("family");  // the sensor's family code
    QTest::addColumn<QString>("feels");   // what the virtual board's sensor feels
    QTest::addColumn<QString>("celsius"); // what the reading says: the family's format of its scratchpad
    const QList<std::pair<QString, QString>> temperatures{
        {"28.375", "28.375"},   {"25.0625", "25.0625"}, {"25.03", "25.0"},      {"85", "85.0"},   {"125", "125.0"},
        {"-0.0625", "-0.0625"}, {"-0.5", "-0.5"},       {"-10.125", "-10.125"}, {"-55", "-55.0"},
    };
    for (const auto& [feels, celsius] : temperatures)
        QTest::addRow("DS18S20 %s", qPrintable(feels)) << "10" << feels << celsius;
    // The DS18B20 and its kin hold sixteenths in the register, and FF 0C 10 in bytes 5..7: 25 °C was read as 200.
    for (const auto& [family, name] : {std::pair{"28", "DS18B20"}, {"22", "DS1822"}, {"3b", "DS1825"}})
        for (const auto& [feels, celsius] : temperatures)
            QTest::addRow("%s %s", name, qPrintable(feels)) << family << feels << celsius;
}

// A sensor's sixteenths of a degree from the board to the reading, in JSON and in CSV (there in °F too).
void TestCli::fullResolution() {
    QFETCH(QString, family);
    QFETCH(QString, feels);
    QFETCH(QString, celsius);
    SimProcess sim({"--exec", "family 0 " + family, "--exec", "temp 0 " + feels});
    QVERIFY(sim.started());
    const Run json = cli({"read", "--device", sim.link(), "--format", "json"});
    QCOMPARE(json.exitCode, 0);
    const QList<Fields> got = records("json", json.out);
    QCOMPARE(got.size(), 2);
    QVERIFY2(got[0]["rom"].startsWith(family + "-"), qPrintable(got[0]["rom"]));
    QCOMPARE(got[0]["temperature"], QString::number(celsius.toDouble()));
    QCOMPARE(got[0]["resolution"], QString("0.0625"));
    const Run csv = cli({"read", "--device", sim.link(), "--format", "csv", "--fahrenheit"});
    QCOMPARE(csv.exitCode, 0);
    const QList<Fields> rows = records("csv", csv.out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]["temperature"].toDouble(), celsius.toDouble() * 9 / 5 + 32);
    QCOMPARE(rows[0]["resolution"], QString("0.1125"));
}

void TestCli::otherFamilyHasNoTemperature_data() {
    QTest::addColumn<QString>("format");
    for (const char* format : {"text", "json", "csv"})
        QTest::newRow(format) << format;
}

// A 1-Wire device of another family on channel 2: shown with its ROM code and thresholds, never a temperature, said
// in words, and the read exits 1.
void TestCli::otherFamilyHasNoTemperature() {
    QFETCH(QString, format);
    SimProcess sim({"--exec", "family 1 3a"});
    QVERIFY(sim.started());
    const Run r = cli({"read", "--device", sim.link(), "--format", format});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("channel 2: a 1-Wire device of family 3a, no thermometer this program reads"),
             qPrintable(r.err));
    if (format == "text") {
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].contains(QRegularExpression("3a-[0-9a-f]{12}  a 1-Wire device of family 3a: no thermometer "
                                                      "this program reads  TH 75 °C  TL 10 °C$")),
                 qPrintable(lines[1]));
        return;
    }
    const QList<Fields> got = records(format, r.out);
    QCOMPARE(got.size(), 2);
    QVERIFY(got[0]["temperature"].toDouble() != 0);
    QCOMPARE(got[1]["present"], QString("1"));
    QVERIFY2(got[1]["rom"].startsWith("3a-"), qPrintable(got[1]["rom"]));
    QCOMPARE(got[1]["temperature"], QString());
    QCOMPARE(got[1]["resolution"], QString());
    QCOMPARE(got[1]["alarm"], QString());
    QCOMPARE(got[1]["th"], QString("75"));
}

void TestCli::setThresholds_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scenario"); // control commands (or "read") before the write, split by ";", or none
    QTest::addColumn<int>("exitCode");
    for (const char* mode : {"p2p", "ms1", "ms2"}) {
        QTest::addRow("%s", mode) << mode << QString() << 0;
        QTest::addRow("%s, values held already", mode) << mode << QString("eeprom 1 -5 -128;powercycle 1") << 0;
        // As a write whose copy failed leaves a sensor that converts: the values are copied, so that a power
        // cycle keeps them.
        QTest::addRow("%s, values in the scratchpad alone", mode) << mode << QString("read;scratchpad 1 -5 -128") << 0;
        QTest::addRow("%s, no sensor on the channel", mode) << mode << QString("present 1 0") << 1;
        QTest::addRow("%s, silent board", mode) << mode << QString("silent 1") << 1;
    }
}

// The thresholds reach the sensor's EEPROM through the window's write, or nothing is written and the exit code
// says so.
void TestCli::setThresholds() {
    QFETCH(QString, mode);
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    SimProcess sim({"--address", "130"});
    QVERIFY(sim.started());
    for (const QString& command : scenario.split(u';', Qt::SkipEmptyParts)) {
        if (command == "read") // a read of es1wr-cli, which converts
            QCOMPARE(cli(QStringList{"read"} + linkArguments(sim, mode)).exitCode, 0);
        else
            QVERIFY(sim.command(command).startsWith("ok"));
    }
    const Run r = cli(QStringList{"set", "--channel", "2", "--th", "-5", "--tl", "-128"} + linkArguments(sim, mode));
    QCOMPARE(r.exitCode, exitCode);
    const auto status = sim.status();
    if (exitCode == 0) {
        // Written once, or not at all when the sensor holds the values already: no EEPROM copy spent on nothing.
        const bool held = scenario.startsWith("eeprom");
        QVERIFY2(r.out.contains(held ? "the sensor holds TH -5 °C, TL -128 °C already: nothing written"
                                     : "TH -5 °C, TL -128 °C written, copied to the EEPROM and read back"),
                 qPrintable(r.out));
        QCOMPARE(status.value("ch1.eeprom.th"), QString("-5"));
        QCOMPARE(status.value("ch1.eeprom.tl"), QString("-128"));
        QCOMPARE(status.value("ch1.eeprom.copies"), QString(held ? "0" : "1"));
        QVERIFY(sim.command("powercycle 1").startsWith("ok"));
        QCOMPARE(sim.status().value("ch1.th"), QString("-5"));
    } else {
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(status.value("ch1.eeprom.th"), QString("75"));
    }
    // The other channel is left alone.
    QCOMPARE(status.value("ch0.eeprom.th"), QString("75"));
    QCOMPARE(status.value("ch0.eeprom.tl"), QString("10"));
}

void TestCli::setOneThresholdOrInFahrenheit_data() {
    QTest::addColumn<QStringList>("thresholds");
    QTest::addColumn<QString>("th"); // in the sensor's EEPROM afterwards (it held TH 75, TL 10)
    QTest::addColumn<QString>("tl");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // empty: nothing
    QTest::newRow("TH alone") << QStringList{"--th", "30"} << "30"
                              << "10"
                              << "channel 2: TH 30 °C, TL 10 °C written, copied to the EEPROM and read back"
                              << "";
    QTest::newRow("TL alone") << QStringList{"--tl", "-5"} << "75"
                              << "-5"
                              << "channel 2: TH 75 °C, TL -5 °C written"
                              << "";
    QTest::newRow("°F, whole °C") << QStringList{"--th", "86", "--tl", "41", "--fahrenheit"} << "30"
                                  << "5"
                                  << "channel 2: TH 30 °C (86.0 °F), TL 5 °C (41.0 °F) written"
                                  << "";
    QTest::newRow("°F, rounded") << QStringList{"--th", "100", "-F"} << "38"
                                 << "10"
                                 << "channel 2: TH 38 °C (100.4 °F), TL 10 °C (50.0 °F) written"
                                 << "--th 100 °F is 37.78 °C: 38 °C is written";
    // The TL held is what TH is compared with: the warning needs the read before the write.
    QTest::newRow("TH below TL") << QStringList{"--th", "5"} << "5"
                                 << "10"
                                 << "channel 2: TH 5 °C, TL 10 °C written"
                                 << "channel 2: TH 5 °C is below TL 10 °C: the sensor will report an alarm at every "
                                    "temperature; written all the same";
}

// One threshold alone, the other kept as the sensor holds it; °F converted to the whole °C the sensor holds and
// said when that rounds; a TH below TL written but warned about.
void TestCli::setOneThresholdOrInFahrenheit() {
    QFETCH(QStringList, thresholds);
    QFETCH(QString, th);
    QFETCH(QString, tl);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimProcess sim;
    QVERIFY(sim.started());
    const Run r = cli(QStringList{"set", "--channel", "2", "--device", sim.link()} + thresholds);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    const auto status = sim.status();
    QCOMPARE(status.value("ch1.eeprom.th"), th);
    QCOMPARE(status.value("ch1.eeprom.tl"), tl);
    QCOMPARE(status.value("ch1.eeprom.copies"), QString("1"));
    QCOMPARE(status.value("ch0.eeprom.th"), QString("75"));
}

// The EEPROM copy limit holds for every run of es1wr-cli alike: a loop of writes gets the burst, then each is
// refused with the reason and exit code 1, and nothing more reaches the EEPROM.
void TestCli::eepromCopiesAreLimitedAcrossRuns() {
    SimProcess sim;
    QVERIFY(sim.started());
    constexpr int kBurst = 16;
    for (int i = 0; i <= kBurst; ++i) {
        const Run r = cli({"set", "--channel", "1", "--th", QString::number(30 + i % 2), "--device", sim.link()});
        if (i < kBurst) {
            QVERIFY2(r.exitCode == 0, qPrintable(QString("write %1: %2").arg(i + 1).arg(r.err)));
            continue;
        }
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("takes 16 copies at once, then one every 4 h; the next in"), qPrintable(r.err));
    }
    QCOMPARE(sim.status().value("ch0.eeprom.copies"), QString::number(kBurst));
}

void TestCli::setByFamily_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("exitCode");
    for (const char* family : {"28", "22", "3b"})
        QTest::addRow("%s", family) << family << 0;
    QTest::newRow("10") << "10" << 0;
    QTest::newRow("no thermometer") << "3a" << 1;
}

// A DS18B20-family sensor keeps its configuration (its resolution) through a threshold write; a device that is no
// thermometer gets no write at all, and the exit code and the message say why.
void TestCli::setByFamily() {
    QFETCH(QString, family);
    QFETCH(int, exitCode);
    SimProcess sim({"--exec", "family 1 " + family});
    QVERIFY(sim.started());
    const QString before = sim.status().value("ch1.scratchpad");
    const Run r = cli(QStringList{"set", "--channel", "2", "--th", "30", "--tl", "-5", "--device", sim.link()});
    QCOMPARE(r.exitCode, exitCode);
    const auto status = sim.status();
    const QString after = status.value("ch1.scratchpad");
    QCOMPARE(after.mid(8, 2), before.mid(8, 2)); // configuration (DS18B20) or reserved byte (DS18S20) as it was
    if (exitCode == 0) {
        QVERIFY2(r.out.contains("TH 30 °C, TL -5 °C written, copied to the EEPROM and read back"), qPrintable(r.out));
        QCOMPARE(status.value("ch1.eeprom.th"), QString("30"));
    } else {
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("is no thermometer whose thresholds this program writes (family 0x3a): nothing "
                                "written"),
                 qPrintable(r.err));
        QCOMPARE(status.value("ch1.eeprom.th"), QString("75"));
        QCOMPARE(status.value("ch1.eeprom.copies"), QString("0"));
    }
}

void TestCli::interleavedBusHasNoCollisions_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("maker's converter") << "ms1";
    QTest::newRow("generic converter") << "ms2";
}

// Sixteen boards on a bus whose wire is paced and that counts two drivers at once: interleaved, the watch never
// drives the line while a board answers, and every board's every cycle reads both sensors.
void TestCli::interleavedBusHasNoCollisions() {
    QFETCH(QString, mode);
    QStringList addresses;
    for (int a = 128; a < 144; ++a)
        addresses << QString::number(a);
    SimProcess sim({"--boards", addresses.join(','), "--collisions", "fail"});
    QVERIFY(sim.started());
    const Run watch = cli({"watch", "--device", sim.link(), "--mode", mode, "--address", "128-143", "--interleave",
                           "--interval", "0.1", "--count", "2", "--format", "json"});
    QStringList said; // what the watch said on stderr, beyond the alarms of the sensors' default thresholds
    for (const QString& line : watch.err.split(u'\n', Qt::SkipEmptyParts))
        if (!line.contains(": alarm"))
            said << line;
    QVERIFY2(watch.exitCode == 0, qPrintable(QString::number(watch.exitCode) + ": " + said.join(u'\n')));
    QCOMPARE(sim.status(128).value("collisions"), QString("0"));
    const QList<Fields> readings = records("json", watch.out);
    QCOMPARE(readings.size(), 2 * 16 * 2);
    QMap<QString, int> perBoard;
    for (const Fields& r : readings) {
        QVERIFY2(!r["temperature"].isEmpty(), qPrintable(r["address"]));
        ++perBoard[r["address"]];
    }
    QCOMPARE(perBoard.size(), 16);
    for (int n : perBoard)
        QCOMPARE(n, 4);
}

// Three boards on one line: the scan finds exactly them, a read by address list gives each one's own sensors in
// the order asked, and an address nobody has makes it exit 1 without spoiling the others.
void TestCli::busOfThreeBoards() {
    SimProcess sim({"--boards", "130,131,140", "--exec", "board 140 present 1 0"});
    QVERIFY(sim.started());
    QMap<int, QStringList> roms;
    for (int address : {130, 131, 140}) {
        const auto status = sim.status(address);
        roms[address] = {SimProcess::romName(status.value("ch0.rom")),
                         address == 140 ? QString() : SimProcess::romName(status.value("ch1.rom"))};
    }

    const Run scan = cli({"scan", "--device", sim.link(), "--mode", "ms1", "--format", "csv"});
    QCOMPARE(scan.exitCode, 0);
    const QList<Fields> boards = records("csv", scan.out);
    QCOMPARE(boards.size(), 3);
    QList<int> addresses;
    for (const Fields& b : boards) {
        const int address = b["address"].toInt();
        addresses << address;
        QCOMPARE(b["release"], QString("1.3"));
        QCOMPARE(b["rom1"], roms[address][0]);
        QCOMPARE(b["rom2"], roms[address][1]);
    }
    QCOMPARE(addresses, (QList<int>{130, 131, 140}));

    const Run read = cli({"read", "--device", sim.link(), "--mode", "ms2", "-a", "140,130-131", "--format", "json"});
    QCOMPARE(read.exitCode, 0);
    const QList<Fields> got = records("json", read.out);
    QCOMPARE(got.size(), 6);
    const QList<int> order{140, 140, 130, 130, 131, 131};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(got[i]["address"].toInt(), order[i]);
        QCOMPARE(got[i]["channel"], QString::number(i % 2 + 1));
        QCOMPARE(got[i]["rom"], roms[order[i]][i % 2]);
        QCOMPARE(got[i]["present"], QString(order[i] == 140 && i % 2 ? "0" : "1"));
        QCOMPARE(got[i]["temperature"].isEmpty(), order[i] == 140 && i % 2);
        QVERIFY(got[i]["temperature"] != "85");
    }

    const Run missing = cli({"read", "--device", sim.link(), "--mode", "ms1", "-a", "131,135", "--format", "csv"});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(records("csv", missing.out).size(), 2);
    QVERIFY2(missing.err.contains("board 135 does not answer"), qPrintable(missing.err));
}

void TestCli::scanFormats_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("range");
    QTest::newRow("ms1 text, the whole bus") << "ms1"
                                             << "text" << QStringList{};
    for (const char* mode : {"ms1", "ms2"})
        for (const char* format : {"text", "json", "csv"})
            QTest::addRow("%s %s", mode, format) << mode << format << QStringList{"--address", "128-143"};
}

// Only the boards found are printed, each with its own address and sensors.
void TestCli::scanFormats() {
    QFETCH(QString, mode);
    QFETCH(QString, format);
    QFETCH(QStringList, range);
    SimProcess sim({"--boards", "131,140", "--release", "2.7"});
    QVERIFY(sim.started());
    const QString rom = SimProcess::romName(sim.status().value("ch1.rom"));
    const Run r = cli(QStringList{"scan", "--device", sim.link(), "--mode", mode, "--format", format} + range);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    if (format == "text") {
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("131  firmware 2.7  channel 1 ") && lines[0].endsWith("channel 2 " + rom),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("140  firmware 1.3  "), qPrintable(lines[1]));
        return;
    }
    const QList<Fields> boards = records(format, r.out);
    QCOMPARE(boards.size(), 2);
    QCOMPARE(boards[0]["address"], QString("131"));
    QCOMPARE(boards[0]["release"], QString("2.7"));
    QCOMPARE(boards[1]["address"], QString("140"));
    if (format == "csv") {
        QCOMPARE(boards[0]["rom2"], rom);
        QCOMPARE(boards[0]["crc2"], rom.isEmpty() ? QString() : sim.status().value("ch1.rom").right(2).toLower());
    } else {
        QVERIFY2(boards[0]["sensors"].contains(
                     QStringLiteral("\"channel\":2,\"crc\":\"%1\",\"name\":null,\"present\":true,\"rom\":\"%2\"")
                         .arg(sim.status().value("ch1.rom").right(2).toLower(), rom)),
                 qPrintable(boards[0]["sensors"]));
    }
}

void TestCli::scanTellsWhatItCouldNotRead_data() {
    QTest::addColumn<QString>("format");
    for (const char* format : {"text", "json", "csv"})
        QTest::newRow(format) << format;
}

// Board 130 has no sensor on line 2; board 131 answers the probe but not its check; the sensor on line 2 of board
// 140 answers, but every read of its scratchpad fails its CRC. Each is told as what it is in every format (a
// sensor not read is never taken for no sensor), on stderr, and in the exit code.
void TestCli::scanTellsWhatItCouldNotRead() {
    QFETCH(QString, format);
    SimProcess sim({"--boards", "130,131,140", "--exec", "board 130 present 1 0", "--exec", "board 131 k 0", "--exec",
                    "board 140 contact 1 bad"});
    QVERIFY(sim.started());
    const Run r = cli({"scan", "--device", sim.link(), "--mode", "ms1", "--address", "128-143", "--format", format});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("board 140, channel 2: the sensor does not answer"), qPrintable(r.err));
    QVERIFY2(r.err.contains("address 131 answered, but no board there answers its check"), qPrintable(r.err));

    // Per board: what each channel is, as "rom", "none" or "unread".
    QMap<QString, QStringList> seen;
    if (format == "text") {
        for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            QStringList channels;
            for (const QString& part : line.split("  channel ").mid(1))
                channels << (part.endsWith("no sensor") ? "none" : part.endsWith("not read") ? "unread" : "rom");
            seen[line.section(u' ', 0, 0)] = channels;
        }
    } else {
        for (const Fields& b : records(format, r.out)) {
            QStringList channels;
            for (int ch = 1; ch <= 2; ++ch) {
                QString present;
                QString rom;
                if (format == "csv") {
                    present = b.value(QStringLiteral("present%1").arg(ch), "<missing>");
                    rom = b.value(QStringLiteral("rom%1").arg(ch));
                } else {
                    const QJsonObject s = QJsonDocument::fromJson(b["sensors"].toUtf8()).array().at(ch - 1).toObject();
                    present = s["present"].isNull() ? QString() : s["present"].toBool() ? "1" : "0";
                    rom = s["rom"].toString();
                }
                channels << (present == "1" && !rom.isEmpty()     ? "rom"
                             : present == "0" && rom.isEmpty()    ? "none"
                             : present.isEmpty() && rom.isEmpty() ? "unread"
                                                                  : "present=" + present + " rom=" + rom);
            }
            seen[b["address"]] = channels;
        }
    }
    const QMap<QString, QStringList> want{
        {"130", {"rom", "none"}}, {"131", {"unread", "unread"}}, {"140", {"rom", "unread"}}};
    QCOMPARE(seen, want);
}

// A whole bus takes seconds: each board is printed as soon as it is found, and a terminal is shown how far the
// scan has come, the line taken away before each board and at the end (stderr that is no terminal gets none of
// it: scanFormats).
void TestCli::scanShowsEachBoardAsItIsFound() {
    SimProcess sim({"--boards", "130,250"});
    QVERIFY(sim.started());
    const Run r = cliOnTerminal({"scan", "--device", sim.link(), "--mode", "ms1"});
    QCOMPARE(r.exitCode, 0);
    const QString clear = QStringLiteral("\r\033[K");
    const qsizetype board130 = r.out.indexOf(clear + "130  firmware 1.3  channel 1 10-");
    const qsizetype passed = r.out.indexOf("scanning address 249 (122 of 128), 1 found");
    const qsizetype board250 = r.out.indexOf(clear + "250  firmware 1.3  channel 1 10-");
    QVERIFY2(board130 > 0 && r.out.lastIndexOf("scanning address 130 (3 of 128), 0 found", board130) >= 0,
             qPrintable(r.out.left(400)));
    QVERIFY2(board130 < passed && passed < board250, qPrintable(r.out.right(400)));
    QVERIFY(r.out.contains("scanning address 131 (4 of 128), 1 found"));
    QVERIFY2(r.out.endsWith("scanning address 255 (128 of 128), 2 found" + clear), qPrintable(r.out.right(200)));
}

void TestCli::scanThatLosesTheLine_data() {
    QTest::addColumn<QString>("format");
    for (const char* format : {"text", "json", "csv"})
        QTest::newRow(format) << format;
}

// The line hangs up for 3 s once the scan has found board 130: the scan ends there, lists what it found, says on
// stderr that it lost the line and which addresses it did not ask, and exits 1. It never reports the boards asked
// while the line was away as missing from a bus it says it scanned.
void TestCli::scanThatLosesTheLine() {
    QFETCH(QString, format);
    SimProcess sim({"--boards", "130,250,254"});
    QVERIFY(sim.started());
    QProcess scan;
    scan.start(qEnvironmentVariable("ES1WR_CLI"),
               {"scan", "--device", sim.link(), "--mode", "ms1", "--format", format});
    QVERIFY(scan.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += scan.readAllStandardOutput()).contains("130"), kWaitMs);
    QVERIFY(sim.command("hangup 3000").startsWith("ok"));
    QVERIFY(scan.waitForFinished(kWaitMs));
    out += scan.readAllStandardOutput();
    const QString err = QString::fromUtf8(scan.readAllStandardError());
    QCOMPARE(scan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scan.exitCode(), 1);
    const QRegularExpression said("the scan lost the line: (\\d+) of 128 addresses were not asked, from (\\d+) on; "
                                  "1 board found before that");
    const QRegularExpressionMatch m = said.match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    QCOMPARE(m.captured(1).toInt(), 256 - m.captured(2).toInt());
    QVERIFY2(m.captured(2).toInt() > 130 && m.captured(2).toInt() < 250, qPrintable(err));
    // Standard output alone tells the cut scan from a complete one: its last line says so, in each format's shape.
    const QString reason = "the line was lost; " + m.captured(0).section(": ", 1);
    QStringList addresses;
    if (format == "text") {
        QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.takeLast(), "scan incomplete: " + reason);
        for (const QString& line : lines)
            addresses << line.section(u' ', 0, 0);
    } else {
        QList<Fields> boards = records(format, QString::fromUtf8(out));
        QVERIFY(!boards.isEmpty());
        const Fields last = boards.takeLast();
        if (format == "json") {
            QCOMPARE(last.value("scan"), QString("incomplete"));
            QCOMPARE(last.value("reason"), reason);
            QCOMPARE(last.value("next_address"), m.captured(2));
            QCOMPARE(last.value("not_asked"), m.captured(1));
        } else {
            // No address (so no board), the reason quoted in the name column.
            QCOMPARE(QString::fromUtf8(out).trimmed().section(u'\n', -1),
                     ",,,,,,,,\"scan incomplete: " + reason + "\",,");
        }
        for (const Fields& board : boards)
            addresses << board["address"];
    }
    QCOMPARE(addresses, QStringList{"130"});
}

void TestCli::notAnswering_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("read p2p") << QStringList{"read"} << "the board does not answer";
    QTest::newRow("read ms1") << QStringList{"read", "-m", "ms1", "-a", "130"} << "board 130 does not answer";
    QTest::newRow("watch ms2 json") << QStringList{"watch", "-m", "ms2", "-a", "130", "-n", "1", "-f", "json"}
                                    << "board 130 does not answer";
    QTest::newRow("scan, nobody on the bus")
        << QStringList{"scan", "-m", "ms1", "-a", "128-135"} << "no board answered";
}

// A silent board: exit 1, the reason on stderr, no reading on stdout (beyond a CSV header).
void TestCli::notAnswering() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    SimProcess sim({"--address", "130", "--exec", "silent 1"});
    QVERIFY(sim.started());
    const Run r = cli(arguments + QStringList{"--device", sim.link()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TestCli::portCannotOpen_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("device"); // "missing" or "file"
    QTest::addColumn<QString>("said");
    // What to do is said in the command line's terms, not the window's.
    const QString notFound = "not found \u2014 plug the adapter in, or name another device with --device";
    QTest::newRow("read, no such device") << QStringList{"read"} << "missing" << notFound;
    QTest::newRow("watch, no such device") << QStringList{"watch"} << "missing" << notFound;
    QTest::newRow("scan, no such device") << QStringList{"scan", "-m", "ms1"} << "missing" << notFound;
    QTest::newRow("set, no such device") << QStringList{"set", "-c", "1", "--th", "1", "--tl", "0"} << "missing"
                                         << notFound;
    QTest::newRow("read, a plain file") << QStringList{"read"} << "file"
                                        << "not a serial device \u2014 name a serial device with --device";
}

void TestCli::portCannotOpen() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, device);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyUSB9");
    if (device == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const Run r = cli(arguments + QStringList{"--device", path});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("cannot open COM1 \u2192 %1: %2").arg(path, said)), qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TestCli::badArgumentsSendNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    // The command line itself is checked in-process (test_clicommandline); one of its refusals here, a write.
    QTest::newRow("TH 128") << QStringList{"set", "-c", "1", "--th", "128", "--tl", "0"} << "--th must be";
    // What only the running program finds out, before it opens the port.
    QTest::newRow("output in a missing folder")
        << QStringList{"watch", "--output", "/nonexistent/dir/x.csv"} << "cannot open /nonexistent/dir/x.csv";
    QTest::newRow("a CA file of junk") << QStringList{"watch", "--mqtt", "mqtts://localhost:1", "--mqtt-cafile",
                                                      "/etc/passwd"}
                                       << "/etc/passwd holds no certificate in PEM form";
    QTest::newRow("a directory as the CA file")
        << QStringList{"watch", "--mqtt", "mqtts://localhost:1", "--mqtt-cafile", "/etc"}
        << "/etc: a directory, not a regular file";
}

// Exit 2, the reason on stderr, and the board heard no byte.
void TestCli::badArgumentsSendNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    SimProcess sim;
    QVERIFY(sim.started());
    const Run r = cli(arguments + QStringList{"--device", sim.link()});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(sim.status().value("rx"), QString("0"));
}

void TestCli::watchOutputReopenAndStop_data() {
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// watch --output: a header only in a new file, every line whole and written at once; after logrotate moved the
// file away, SIGHUP starts a new one; a stop signal in the middle of a cycle lets that cycle finish.
void TestCli::watchOutputReopenAndStop() {
    QFETCH(int, stopSignal);
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString log = dir.filePath("temps.csv");
    const QString header =
        "time,address,release,channel,present,rom,crc,temperature,unit,alarm,th,tl,resolution,name,board_name";

    // A file that has lines already gets no second header.
    QVERIFY(cli({"watch", "--device", sim.link(), "--count", "1", "--output", log}).exitCode == 0);
    QCOMPARE(fileLines(log).size(), 3);
    QVERIFY(cli({"watch", "--device", sim.link(), "--count", "1", "--output", log}).exitCode == 0);
    QCOMPARE(fileLines(log).count(header), 1);
    QCOMPARE(fileLines(log).size(), 5);

    QProcess watch;
    watch.start(qEnvironmentVariable("ES1WR_CLI"),
                {"watch", "--device", sim.link(), "--baud", "1200", "--interval", "0.1", "--output", log});
    QVERIFY(watch.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(log).size() >= 9, kWaitMs);
    const QString rotated = log + ".1";
    QVERIFY(QFile::rename(log, rotated));
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(rotated).size() >= 11, kWaitMs); // still writing to the moved file
    QVERIFY(!QFile::exists(log));
    ::kill(static_cast<pid_t>(watch.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(log).size() >= 3, kWaitMs);
    QCOMPARE(fileLines(log).first(), header);

    // At 1200 baud, with a slow turnaround, a cycle takes over half a second and the next one starts at once; the
    // lines of a cycle are written at its end. A stop signal 0.3 s after a cycle's lines lands in the next cycle,
    // which still gives its two lines, and no other cycle follows.
    QVERIFY(sim.command("latency 10").startsWith("ok"));
    const qsizetype before = fileLines(log).size();
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(log).size() > before, kWaitMs);
    const qsizetype atSignal = fileLines(log).size();
    QTest::qWait(300);
    QCOMPARE(fileLines(log).size(), atSignal); // still inside the cycle
    ::kill(static_cast<pid_t>(watch.processId()), stopSignal);
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput()), QString());
    QCOMPARE(fileLines(log).size(), atSignal + 2);

    const QStringList lines = fileLines(log);
    QCOMPARE(lines.last().section(u',', 3, 3), QString("2"));
    for (const QStringList& file : {fileLines(rotated), lines}) {
        QCOMPARE(file.count(header), 1);
        QCOMPARE(file.first(), header);
        for (const QString& line : file.mid(1)) {
            QCOMPARE(line.count(u','), 14);
            QVERIFY2(!line.section(u',', 7, 7).isEmpty() && line.section(u',', 7, 7) != "85.0", qPrintable(line));
        }
    }
}

// A file an earlier release began (its header without the last columns, a line under it) gets lines of those columns
// alone, each value under its name.
void TestCli::outputKeepsAnOlderFilesColumns() {
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString log = dir.filePath("temps.csv");
    const QString older = "time,address,release,channel,present,rom,crc,temperature,unit,alarm,th,tl";
    const QString olderLine = "2026-12-01T10:00:00.000Z,,2.7,1,1,10-000801612a4d,43,21.5,C,0,75,10";
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((older + u'\n' + olderLine + u'\n').toUtf8());
    }
    QCOMPARE(cli({"watch", "--device", sim.link(), "--count", "1", "--output", log}).exitCode, 0);
    const QStringList lines = fileLines(log);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], older);
    QCOMPARE(lines[1], olderLine);
    const QList<Fields> rows = records("csv", lines.join(u'\n'));
    QCOMPARE(rows.size(), 3);
    for (int channel = 0; channel < 2; ++channel) {
        const Fields& row = rows[channel + 1];
        QVERIFY2(!row.contains("<columns>"), qPrintable(lines[channel + 2]));
        compareReading(row, expected(sim, "p2p", channel));
    }
}

void TestCli::notRegularFilesRefused_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("kind");
    for (const char* option : {"--output", "--config"})
        for (const char* kind : {"FIFO", "directory", "device", "symlink to a FIFO"})
            QTest::addRow("%s %s", option, kind) << option << kind;
}

// A FIFO (which would wait for its other end for ever), a directory or a device as --output or --config: refused at
// once with the reason, exit 2, nothing sent to the board, the device never opened.
void TestCli::notRegularFilesRefused() {
    QFETCH(QString, option);
    QFETCH(QString, kind);
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    QString path = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QString said = "a FIFO, not a regular file";
    if (kind == "directory") {
        path = dir.path();
        said = "a directory, not a regular file";
    } else if (kind == "device") {
        path = "/dev/null";
        said = "a device, not a regular file";
    } else if (kind == "symlink to a FIFO") {
        QVERIFY(QFile::link(dir.filePath("fifo"), dir.filePath("link")));
        path = dir.filePath("link");
    }
    const Run r = cli({"watch", "--device", sim.link(), "--count", "1", option, path});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(path) && r.err.contains(said), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(sim.status().value("rx"), QString("0"));
}

void TestCli::outputLinesWholeWhenFull_data() {
    QTest::addColumn<QString>("limit");
    QTest::newRow("a full file system") << "tmpfs";
    QTest::newRow("a file size limit") << "RLIMIT_FSIZE";
}

// A disk that fills in the middle of a line: the part written is taken back, so the file holds whole lines only;
// said once, and once more with the count of lines dropped when lines go in again after room was made.
void TestCli::outputLinesWholeWhenFull() {
    QFETCH(QString, limit);
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    QString log = dir.filePath("temps.csv");
    QString filler;
    struct Unmount {
        QString path;
        ~Unmount() {
            if (!path.isEmpty())
                QProcess::execute("umount", {path});
        }
    } unmount;
    QProcess watch;
    if (limit == "tmpfs") {
        // Four pages, three of them taken: one page (4096 bytes) for the file, some 45 lines.
        const QString mount = dir.filePath("small");
        QVERIFY(QDir().mkdir(mount));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k,mode=0700", "tmpfs", mount}) != 0)
            QSKIP("cannot mount a small tmpfs here (not root, or not allowed)");
        unmount.path = mount;
        filler = mount + "/filler";
        QFile f(filler);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(QByteArray(3 * 4096, 'x')), 3 * 4096);
        f.close();
        log = mount + "/temps.csv";
    } else {
        // The limit lies inside the twelfth line or so; SIGXFSZ would end the program if it did not ignore it.
        watch.setChildProcessModifier([] {
            const rlimit small{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &small);
        });
    }
    watch.start(qEnvironmentVariable("ES1WR_CLI"),
                {"watch", "--device", sim.link(), "--interval", "0.1", "--output", log});
    QVERIFY(watch.waitForStarted());
    QString err;
    const auto said = [&watch, &err](const QString& text) {
        err += QString::fromUtf8(watch.readAllStandardError());
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said("cannot write to " + log), kWaitMs);
    const qint64 full = QFileInfo(log).size();
    // Room again: the filler goes, or (a size limit) the file is cut back to its header as logrotate's copytruncate
    // would.
    if (!filler.isEmpty()) {
        QVERIFY(QFile::remove(filler));
    } else {
        QVERIFY(QFile::resize(log, fileLines(log).first().size() + 1));
    }
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("writing to %1 again; ").arg(log)), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(log).size() >= 5, kWaitMs);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    said({});
    QCOMPARE(err.count("cannot write to"), 1);
    QVERIFY2(err.contains(filler.isEmpty() ? "File too large" : "No space left on device"), qPrintable(err));
    QVERIFY(full > 0);

    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(
        lines.count(
            "time,address,release,channel,present,rom,crc,temperature,unit,alarm,th,tl,resolution,name,board_name"),
        1);
    for (const QString& line : lines.mid(1)) {
        QVERIFY2(line.count(u',') == 14 && kIsoUtc.match(line.section(u',', 0, 0)).hasMatch(), qPrintable(line));
        QVERIFY2(line.section(u',', 3, 3) == "1" || line.section(u',', 3, 3) == "2", qPrintable(line));
    }
}

// A stop signal while a read is still asking a bus of silent boards: it ends there, with no more requests sent
// than the one in progress, instead of asking the rest of the bus first.
void TestCli::stopDuringStartUp() {
    SimProcess sim({"--boards", "255"});
    QVERIFY(sim.started());
    QProcess read;
    read.start(qEnvironmentVariable("ES1WR_CLI"),
               {"read", "--device", sim.link(), "--mode", "ms1", "--baud", "1200", "--address", "128-255"});
    QVERIFY(read.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.status().value("rx").toInt() > 0, kWaitMs);
    ::kill(static_cast<pid_t>(read.processId()), SIGTERM);
    const int atSignal = sim.status().value("rx").toInt();
    QVERIFY(read.waitForFinished(kWaitMs));
    QCOMPARE(read.exitStatus(), QProcess::NormalExit);
    QCOMPARE(read.exitCode(), 128 + SIGTERM);
    QCOMPARE(read.readAllStandardOutput(), QByteArray());
    const int atEnd = sim.status().value("rx").toInt();
    // A silent board's cycle asks once, a few bytes: far fewer than the hundred boards left.
    QVERIFY2(atEnd - atSignal < 40, qPrintable(QStringLiteral("%1 bytes after the signal").arg(atEnd - atSignal)));
}

// A watch whose stdout nobody reads any more (a full pipe): its write waits, and a stop signal still ends it, at
// the latest when the grace after the signal has run out.
void TestCli::stopWhileStdoutIsFull() {
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096); // the smallest pipe: full after some 40 lines
    QProcess watch;
    watch.setChildProcessModifier([fd = fds[1]] { ::dup2(fd, STDOUT_FILENO); });
    watch.start(qEnvironmentVariable("ES1WR_CLI"), {"watch", "--device", sim.link(), "--interval", "0.1"});
    QVERIFY(watch.waitForStarted());
    ::close(fds[1]);
    const auto waiting = [&fds] {
        int n = 0;
        ::ioctl(fds[0], FIONREAD, &n);
        return n > 4096 - 200; // less room than a line
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), kWaitMs);
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    const bool ended = watch.waitForFinished(kWaitMs);
    if (!ended) {
        watch.kill();
        watch.waitForFinished(1000);
    }
    ::close(fds[0]);
    QVERIFY2(ended, "SIGTERM did not end a watch whose stdout was full");
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watch.readAllStandardError().contains("still not ended 5 s after SIGTERM: ending now"), "");
    QCOMPARE(watch.exitCode(), 128 + SIGTERM);
}

// watch --history records what changes; history reads it back in CSV and JSON, within --since and --until, and the
// events.
void TestCli::historyRecordedAndRead() {
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString store = dir.filePath("h.sqlite");
    QProcess watch;
    watch.start(qEnvironmentVariable("ES1WR_CLI"), QStringList{"watch", "--device", sim.link(), "--interval", "0.25",
                                                               "--count", "10", "--history", store});
    QVERIFY(watch.waitForStarted());
    // Two cycles of the first values, then another temperature and a sensor unplugged.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(watch.peek(1 << 16)).count(u'\n') >= 4, kWaitMs);
    QVERIFY(sim.command("temp 0 23.1875").startsWith("ok"));
    QVERIFY(sim.command("present 1 0").startsWith("ok"));
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitCode(), 0);

    const Run csv = cli({"history", "--history", store, "--format", "csv"});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.err, QString());
    const QList<Fields> rows = records("csv", csv.out);
    QStringList seen;
    for (const Fields& f : rows) {
        QVERIFY2(kIsoUtc.match(f["time"]).hasMatch(), qPrintable(f["time"]));
        QCOMPARE(f["device"], sim.link());
        seen << f["channel"] + u' ' + (f["present"] == "1" ? f["temperature"] + u' ' + f["alarm"] : QString("-"));
    }
    // One row per change: nothing of the cycles in between.
    QCOMPARE(seen, (QStringList{"1 21.5 0", "2 -10.5 1", "2 -", "1 23.1875 0"}));
    QCOMPARE(rows[0]["rom"], SimProcess::romName(sim.status().value("ch0.rom")));

    // Events are named as watch names them.
    const Run json = cli({"history", "--history", store, "--format", "json", "--events"});
    QCOMPARE(json.exitCode, 0);
    const QList<Fields> events = records("json", json.out);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0]["event"], QString("alarm-on"));
    QCOMPARE(events[1]["event"], QString("sensor-gone"));
    QCOMPARE(events[1]["channel"], QString("2"));
    const Run eventText = cli({"history", "--history", store, "--events"});
    QVERIFY2(eventText.out.contains(" channel 2: sensor-gone (10-"), qPrintable(eventText.out));

    // --until is before the first row; --since now is after the last.
    QCOMPARE(records("csv", cli({"history", "--history", store, "-f", "csv", "--until", rows[0]["time"]}).out).size(),
             0);
    QCOMPARE(records("csv", cli({"history", "--history", store, "-f", "csv", "--since", rows[1]["time"]}).out).size(),
             3);
    const Run later = cli({"history", "--history", store, "-f", "csv", "--since", "now"});
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(later.out.trimmed(),
             QString("time,device,address,channel,present,rom,temperature,unit,alarm,th,tl,name,board_name"));
    const Run text = cli({"history", "--history", store});
    QVERIFY2(text.out.contains(QStringLiteral("channel 2: no sensor")), qPrintable(text.out));
    const Run badTime = cli({"history", "--history", store, "--since", "yesterday"});
    QCOMPARE(badTime.exitCode, 2);
    QVERIFY2(badTime.err.contains("--since must be"), qPrintable(badTime.err));

    // A board's event has no detail: null, as every field that does not apply.
    QVERIFY(sim.command("silent 1").startsWith("ok"));
    QCOMPARE(cli({"watch", "--device", sim.link(), "--count", "1", "--history", store}).exitCode, 1);
    const Run silent = cli({"history", "--history", store, "--format", "json", "--events"});
    const QStringList lines = silent.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].contains("\"channel\":null,\"event\":\"board-silent\",\"detail\":null,"), qPrintable(lines[2]));
}

void TestCli::historyBadFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");
    QTest::newRow("garbage") << QByteArray("not a database\n") << "is not a history file";
    QTest::newRow("empty") << QByteArray() << "is an empty file";
    QTest::newRow("missing") << QByteArray("-") << "does not exist";
}

// Exit 4, the reason on stderr, the file as it was; watch sends nothing to the board.
void TestCli::historyBadFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    SimProcess sim(kBoard);
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    if (content != "-") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const Run read = cli({"history", "--history", path});
    QCOMPARE(read.exitCode, 4);
    QVERIFY2(read.err.contains(said), qPrintable(read.err));
    if (content == "-")
        return; // watch creates a missing store: not a bad file
    const Run watch = cli({"watch", "--device", sim.link(), "--count", "1", "--history", path});
    QCOMPARE(watch.exitCode, 4);
    QVERIFY2(watch.err.contains(said), qPrintable(watch.err));
    QCOMPARE(watch.out, QString());
    QCOMPARE(sim.status().value("rx"), QString("0"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"h.sqlite"});
}

// watch --on-event on a board of two lines: the alarm already on at the start, an alarm that starts, a sensor that
// goes, each run with its details in the environment and told on stderr in one form; what the command prints never
// gets into the readings, and the broker's password is not passed on.
void TestCli::onEventRunsTheCommand() {
    SimProcess sim({"--address", "130", "--exec", "temp 0 21.5", "--exec", "temp 1 -10.5"});
    QVERIFY(sim.started());
    const QString rom0 = SimProcess::romName(sim.status().value("ch0.rom"));
    const QString rom1 = SimProcess::romName(sim.status().value("ch1.rom"));
    QTemporaryDir dir;
    const QString seen = dir.filePath("seen");
    {
        QFile f(dir.filePath("on-event"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "echo \"$ES1WR_EVENT|$ES1WR_BOARD|$ES1WR_CHANNEL|$ES1WR_ROM|$ES1WR_TEMPERATURE|$ES1WR_TH|$ES1WR_TL|"
                "${ES1WR_MQTT_PASSWORD-none}|$1\" >> \"$2\"\n"
                "echo printed by the command\n"
                "exit 3\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ES1WR_MQTT_PASSWORD", "secret");
    watch.setProcessEnvironment(env);
    watch.start(qEnvironmentVariable("ES1WR_CLI"),
                {"watch", "--device", sim.link(), "-m", "ms1", "-a", "130", "-i", "0.2", "-f", "json", "--on-event",
                 QStringLiteral("'%1' 'two words' %2").arg(dir.filePath("on-event"), seen)});
    QVERIFY(watch.waitForStarted());
    const QString tail = "75|10|none|two words";
    QTRY_COMPARE_WITH_TIMEOUT(fileLines(seen), QStringList{"alarm-on|130|2|" + rom1 + "|-10.5|" + tail}, kWaitMs);
    QVERIFY(sim.command("temp 0 80").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(fileLines(seen).value(1), "alarm-on|130|1|" + rom0 + "|80.0|" + tail, kWaitMs);
    QVERIFY(sim.command("present 1 0").startsWith("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(fileLines(seen).value(2), "sensor-gone|130|2|" + rom1 + "||||none|two words", kWaitMs);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(fileLines(seen).size(), 3);

    for (const QString& line : QString::fromUtf8(watch.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith("{\"time\""), qPrintable(line));
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(err.contains("es1wr-cli: board 130, channel 1: alarm: event=alarm-on time="), qPrintable(err));
    const QRegularExpression details(QStringLiteral(" board=130 device=/\\S+ channel=1 rom=%1 previous_rom= name= "
                                                    "temperature=80.0 th=75 tl=10 board_name=\n")
                                         .arg(rom0));
    QVERIFY2(details.match(err).hasMatch(), qPrintable(err));
    QVERIFY2(err.contains("board 130, channel 2: sensor " + rom1 + " gone: event=sensor-gone"), qPrintable(err));
    QVERIFY2(err.contains("printed by the command"), qPrintable(err));
    QCOMPARE(err.count("ended with exit status 3"), 3);
}

// SIGTERM while an event command runs: the watch gives it its time limit (longer than the 5 s a stop signal gives
// a watch without one), ends its whole process group, and exits with its last cycle's status; nothing of the
// command is left.
void TestCli::onEventEndedAtStop() {
    SimProcess sim({"--address", "130", "--exec", "temp 0 21.5", "--exec", "temp 1 -10.5"});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString started = dir.filePath("started");
    QProcess watch;
    watch.start(qEnvironmentVariable("ES1WR_CLI"),
                {"watch", "--device", sim.link(), "-m", "ms1", "-a", "130", "-i", "0.2", "--on-event-timeout", "7",
                 "--on-event", "sh -c 'echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; sleep 300' sh " + started});
    QVERIFY(watch.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), kWaitMs); // the alarm of channel 2 ran it
    QFile pidFile(started);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t group = pidFile.readAll().trimmed().toInt();
    QVERIFY(group > 1);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(kWaitMs + 10000));
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watch.exitCode() == 0 || watch.exitCode() == 1, qPrintable(err)); // the last cycle's, not 143
    // Its own time limit comes first here (it started before the signal), else the watch's end: either ends it.
    QVERIFY2(err.contains("did not end within 7 s: ended") || err.contains("still ran when the watch ended: ended"),
             qPrintable(err));
    QVERIFY2(!err.contains("ending now"), qPrintable(err));
    QVERIFY(es1wr::processGroupGone(group));
}

// A names file names sensor 1 and the board: every format of read and scan carries the names, the history shows
// them for the rows recorded before the names were given, and a bad line of the file is told with its number.
void TestCli::names() {
    SimProcess sim(kBoard + QStringList{"--address", "130"});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString rom = SimProcess::romName(sim.status().value("ch0.rom"));
    const QString store = dir.filePath("h.sqlite");
    const QStringList link = linkArguments(sim, "ms1");
    QCOMPARE(cli(QStringList{"watch", "--count", "1", "--history", store} + link).exitCode, 0);

    const QString names = dir.filePath("names");
    QFile f(names);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write((QStringLiteral("# ours\n%1 = Kühl \"A\"\nnonsense\nboard 130 = Cellar\n").arg(rom)).toUtf8());
    f.close();
    const QString name = QStringLiteral("Kühl \"A\"");
    const QStringList named = link + QStringList{"--names", names};

    for (const QString format : {"json", "csv"}) {
        const Run r = cli(QStringList{"read", "--format", format} + named);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains(names + QStringLiteral(":3: no '='")), qPrintable(r.err));
        const QList<Fields> got = records(format, r.out);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0]["name"], format == "json" ? name : QStringLiteral("\"Kühl \"\"A\"\"\""));
        QCOMPARE(got[1]["name"], QString());
        QCOMPARE(got[0]["board_name"], QString("Cellar"));
        QCOMPARE(got[0]["rom"], rom);
    }
    const Run text = cli(QStringList{"read"} + named);
    QVERIFY2(text.out.startsWith(QStringLiteral("board 130  (Cellar)  channel 1  (%1)  %2  21.5 °C").arg(name, rom)),
             qPrintable(text.out));
    const Run scan = cli(QStringList{"scan", "--format", "json", "--device", sim.link(), "--mode", "ms1", "--address",
                                     "129-131", "--names", names});
    const QJsonObject board = QJsonDocument::fromJson(scan.out.toUtf8()).object();
    QCOMPARE(board["name"].toString(), QString("Cellar"));
    QCOMPARE(board["sensors"].toArray()[0].toObject()["name"].toString(), name);
    QVERIFY(board["sensors"].toArray()[1].toObject()["name"].isNull());

    // The history names the rows by the names of now: a name follows its sensor into the past.
    const QList<Fields> rows =
        records("json", cli({"history", "--history", store, "-f", "json", "--names", names}).out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]["name"], name);
    QCOMPARE(rows[1]["name"], QString());
    QCOMPARE(rows[0]["board_name"], QString("Cellar"));
    const Run history = cli({"history", "--history", store, "--names", names});
    QVERIFY2(history.out.contains(QStringLiteral("@130 (Cellar) channel 1: %1  %2").arg(name, rom)),
             qPrintable(history.out));

    // A CSV file an older version began has fewer columns in its header: said, and its lines keep those columns.
    const QString older = dir.filePath("older.csv");
    QFile csv(older);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("time,address,release,channel,present,rom,crc,temperature,unit,alarm,th,tl\n");
    csv.close();
    const Run appended = cli(QStringList{"watch", "--count", "1", "--output", older} + named);
    QCOMPARE(appended.exitCode, 0);
    QVERIFY2(appended.err.contains(older + " was begun by an earlier version: its lines keep the columns its header "
                                           "names (a new file has them all: time,address,"),
             qPrintable(appended.err));
    QCOMPARE(fileLines(older).size(), 3);
    QCOMPARE(fileLines(older).last().count(u','), 11);
    const Run fresh = cli(QStringList{"watch", "--count", "1", "--output", dir.filePath("new.csv")} + named);
    QVERIFY2(!fresh.err.contains("earlier version"), qPrintable(fresh.err));

    const Run missing = cli(QStringList{"read", "--names", dir.filePath("none")} + link);
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains("--names: " + dir.filePath("none") + " is not there"), qPrintable(missing.err));
}

// Under a service stderr is the journal (JOURNAL_STREAM names it): each line carries its priority, so that an alarm
// is a warning there and the journal's priority filter finds it. Redirected to a file, lines stay as they are.
void TestCli::journalPriorities() {
    SimProcess sim(kBoard + QStringList{"--address", "130"});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    for (const bool journal : {true, false}) {
        const QString path = dir.filePath(journal ? "journal" : "file");
        QFile(path).open(QIODevice::WriteOnly);
        struct stat st {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JOURNAL_STREAM", journal ? QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino) : "1:2");
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(path, QIODevice::Append);
        p.start(qEnvironmentVariable("ES1WR_CLI"), QStringList{"watch", "-n", "1", "-v"} + linkArguments(sim, "ms1"));
        QVERIFY(p.waitForFinished(kWaitMs));
        const QStringList lines = fileLines(path);
        const QString prefix = journal ? "<4>" : "";
        QVERIFY2(lines.filter(QRegularExpression("^" + QRegularExpression::escape(prefix) +
                                                 "es1wr-cli: board 130, channel 2: alarm: event=alarm-on "))
                         .size() == 1,
                 qPrintable(lines.join(u'\n')));
        for (const QString& line : lines)
            QVERIFY2(journal ? QRegularExpression("^<[2-7]>es1wr-cli: ").match(line).hasMatch()
                             : line.startsWith("es1wr-cli: "),
                     qPrintable(line));
    }
}

// Names a spreadsheet would run as formulas open as the text they are, in every CSV: read, watch --output and the
// history's rows and events. Temperatures stay numbers.
void TestCli::csvOpensSafelyInASpreadsheet() {
    SimProcess sim(kBoard + QStringList{"--address", "130"});
    QVERIFY(sim.started());
    QTemporaryDir dir;
    const QString rom0 = SimProcess::romName(sim.status().value("ch0.rom"));
    const QString rom1 = SimProcess::romName(sim.status().value("ch1.rom"));
    const QString names = dir.filePath("names");
    QFile f(names);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        QStringLiteral("%1 = =HYPERLINK(\"http://x\")\n%2 = @SUM(1+1)\nboard 130 = +1+1\n").arg(rom0, rom1).toUtf8());
    f.close();
    const QString link = "\"'=HYPERLINK(\"\"http://x\"\")\"";
    const QString sum = "\"'@SUM(1+1)\"";
    const QString board = "\"'+1+1\"";
    const QStringList named = linkArguments(sim, "ms1") + QStringList{"--names", names};
    const QString store = dir.filePath("h.sqlite");
    const QString output = dir.filePath("out.csv");

    const Run read = cli(QStringList{"read", "-f", "csv"} + named);
    QCOMPARE(read.exitCode, 0);
    const Run watch = cli(QStringList{"watch", "-n", "1", "--output", output, "--history", store} + named);
    QCOMPARE(watch.exitCode, 0);
    for (const QString& csv : {read.out, fileLines(output).join(u'\n')}) {
        const QList<Fields> got = records("csv", csv);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0]["name"], link);
        QCOMPARE(got[1]["name"], sum);
        QCOMPARE(got[1]["board_name"], board);
        QCOMPARE(got[1]["temperature"], QString("-10.5"));
    }
    const QList<Fields> rows = records("csv", cli({"history", "--history", store, "-f", "csv", "--names", names}).out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]["name"], link);
    QCOMPARE(rows[1]["board_name"], board);
    QCOMPARE(rows[1]["temperature"], QString("-10.5"));
    const QList<Fields> events =
        records("csv", cli({"history", "--history", store, "--events", "-f", "csv", "--names", names}).out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last()["name"], sum);
    QCOMPARE(events.last()["board_name"], board);
}

// A watch holds the line and serves it: read, scan and set attach to it and print what they print on the line, with
// the same exit codes; a write goes through only when the holder allows attached programs to write.
void TestCli::attachedProgramsAskTheHolder() {
    SimProcess sim({"--boards", "130,131"});
    QVERIFY(sim.started());
    const QStringList bus{"--device", sim.link(), "--mode", "ms1"};
    const QStringList scan = QStringList{"scan", "--address", "128-133"} + bus;
    const Run alone = cli(scan);
    QCOMPARE(alone.exitCode, 0);
    QVERIFY(!alone.err.contains("attached"));
    const auto holder = [&](const QStringList& more) {
        auto watch = std::make_unique<QProcess>();
        watch->start(qEnvironmentVariable("ES1WR_CLI"),
                     QStringList{"watch", "-v", "--address", "130-131", "--interval", "1"} + bus + more);
        return watch;
    };
    const auto serving = [](QProcess& watch, QString& err) {
        err += QString::fromUtf8(watch.readAllStandardError());
        return err.contains("serving the line on");
    };
    {
        auto watch = holder({});
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(serving(*watch, err), kWaitMs);
        const Run attached = cli(scan);
        QCOMPARE(attached.exitCode, 0);
        QVERIFY2(attached.err.contains("is held by es1wr-cli watch"), qPrintable(attached.err));
        QCOMPARE(attached.out, alone.out);
        const Run read = cli(QStringList{"read", "--format", "csv", "--address", "130-131"} + bus);
        QCOMPARE(read.exitCode, 0);
        const QStringList lines = read.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5); // the header and both channels of both boards
        QVERIFY(lines[1].contains(",130,") && lines[4].contains(",131,"));
        const Run refused =
            cli(QStringList{"set", "--address", "130", "--channel", "2", "--th", "40", "--tl", "10"} + bus);
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.err.contains("takes no threshold writes from attached programs"), qPrintable(refused.err));
        QCOMPARE(sim.status().value("ch1.eeprom.th"), QString("75"));
        ::kill(static_cast<pid_t>(watch->processId()), SIGTERM);
        QVERIFY(watch->waitForFinished(kWaitMs));
    }
    auto watch = holder({"--allow-attached-set"});
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT(serving(*watch, err), kWaitMs);
    const Run set = cli(QStringList{"set", "--address", "130", "--channel", "2", "--th", "40", "--tl", "10"} + bus);
    QCOMPARE(set.exitCode, 0);
    QVERIFY2(set.out.contains("board 130, channel 2: TH 40 °C, TL 10 °C written, copied to the EEPROM and read back"),
             qPrintable(set.out + set.err));
    QCOMPARE(sim.status().value("ch1.eeprom.th"), QString("40"));

    // A watch attached to the holder prints the holder's cycles at its own interval; the holder killed, it opens the
    // line itself, goes on, and serves it to the next program.
    QProcess attached;
    attached.start(qEnvironmentVariable("ES1WR_CLI"),
                   QStringList{"watch", "-v", "--address", "130-131", "--interval", "1", "--format", "csv"} + bus);
    QString out;
    const auto lines = [&] {
        out += QString::fromUtf8(attached.readAllStandardOutput());
        return out.count('\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(lines() >= 5, kWaitMs);
    ::kill(static_cast<pid_t>(watch->processId()), SIGKILL);
    QVERIFY(watch->waitForFinished(kWaitMs));
    err += QString::fromUtf8(watch->readAllStandardError());
    // The holder said who wrote.
    QVERIFY2(err.contains(QRegularExpression("board 130, channel 2: TH 40, TL 10 asked for by uid \\d+, pid \\d+")),
             qPrintable(err));
    const qsizetype atKill = lines();
    QTRY_VERIFY_WITH_TIMEOUT(lines() >= atKill + 8, kWaitMs);
    const Run read = cli(QStringList{"read", "--address", "131"} + bus);
    QCOMPARE(read.exitCode, 0);
    QVERIFY2(read.err.contains(QStringLiteral("held by es1wr-cli watch (pid %1)").arg(attached.processId())),
             qPrintable(read.err));
    ::kill(static_cast<pid_t>(attached.processId()), SIGTERM);
    QVERIFY(attached.waitForFinished(kWaitMs));
    QCOMPARE(attached.exitCode(), 0);
    const QString said = QString::fromUtf8(attached.readAllStandardError());
    QVERIFY2(said.contains("which held the line, went") && said.contains("serving the line on"), qPrintable(said));
    // One header, then only readings: a CSV file a watch appends to stays one table across the holder's end.
    QCOMPARE(out.count("time,"), 1);
}

// A watch attached at four times the holder's rate gets the board polled that often, and the holder's CSV still has a
// line a second: what others ask for is theirs, not the holder's history.
void TestCli::holderOutputsKeepTheirInterval() {
    SimProcess sim({"--address", "130"});
    QVERIFY(sim.started());
    const QStringList bus{"--device", sim.link(), "--mode", "ms1", "--address", "130"};
    QTemporaryDir dir;
    const QString csv = dir.filePath("holder.csv");
    QProcess holder;
    holder.start(qEnvironmentVariable("ES1WR_CLI"),
                 QStringList{"watch", "-v", "--interval", "1", "--output", csv} + bus);
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(holder.readAllStandardError())).contains("serving the line on"),
                             kWaitMs);
    const Run attached = cli(QStringList{"watch", "--interval", "0.25", "--count", "16", "--format", "csv"} + bus);
    QCOMPARE(attached.exitCode, 0);
    QVERIFY2(attached.err.contains("attached to it"), qPrintable(attached.err));
    ::kill(static_cast<pid_t>(holder.processId()), SIGTERM);
    QVERIFY(holder.waitForFinished(kWaitMs));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qsizetype holderCycles = (file.readAll().count('\n') - 1) / 2;
    const qsizetype attachedCycles = (attached.out.count('\n') - 1) / 2;
    QCOMPARE(attachedCycles, 16);
    QVERIFY2(holderCycles >= 1 && holderCycles * 2 < attachedCycles,
             qPrintable(QString("the holder wrote %1 cycles while the attached watch took %2")
                            .arg(holderCycles)
                            .arg(attachedCycles)));
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
