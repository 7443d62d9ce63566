// The names file: what its lines name, the problems told by line number, the line the window writes, and the
// files read again when they change.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/namessource.h"
#include "monitor/outsidetext.h"
#include "monitor/sensornames.h"
#include "testfile.h"

#include <QtTest>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

using namespace es1wr;

namespace {
RomCode rom(std::array<uint8_t, 8> bytes) {
    return RomCode{bytes};
}
const RomCode kFreezer = rom({0x10, 0xa2, 0x3b, 0x52, 0x01, 0x08, 0x00, 0x99}); // 10-000801523ba2
const RomCode kFridge = rom({0x10, 0x4c, 0x4d, 0x55, 0x00, 0x08, 0x00, 0xd9});  // 10-000800554d4c

// The names source's warnings, from whichever thread logs them.
struct Warnings {
    static inline std::mutex mutex;
    static inline QStringList lines;
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtWarningMsg && type != QtInfoMsg)
            return;
        std::lock_guard lock(mutex);
        lines << text;
    }
    static int count(const QString& part) {
        std::lock_guard lock(mutex);
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
    }
};
using Change = std::function<void(const QString& path)>;

QString problemLines(const QList<SensorNames::Problem>& problems) {
    QStringList lines;
    for (const auto& p : problems)
        lines << QString::number(p.line);
    return lines.join(u',');
}
} // namespace

Q_DECLARE_METATYPE(Change)

class TestSensorNames : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void boards();
    void withSensor_data();
    void withSensor();
    void filesInTurn();
    void writtenAndReadAgain();
    void outsideTextIsLoggedAsText();
    void changesAreNoticed_data();
    void changesAreNoticed();
};

// Each text names the freezer's sensor (or not), board 130 on COM1 (or not); the problems are told by line.
void TestSensorNames::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("problemLines");
    QTest::addColumn<QString>("problem");
    QTest::newRow("sensor and board, comments and blank lines")
        << QByteArray("# my names\n\n10-000801523ba2 = Freezer\r\n  board 130 =  Cellar shelf \n") << "Freezer"
        << "Cellar shelf"
        << ""
        << "";
    QTest::newRow("upper case ROM code, no line end at the end") << QByteArray("10-000801523BA2=Freezer") << "Freezer"
                                                                 << ""
                                                                 << ""
                                                                 << "";
    QTest::newRow("a name with = and # and non-ASCII")
        << QByteArray("10-000801523ba2 = Kühlschrank = #2") << "Kühlschrank = #2"
        << ""
        << ""
        << "";
    QTest::newRow("bad lines are told, the others apply")
        << QByteArray("Freezer\n10-000801523ba2 = Freezer\n10-0008015 = Short\nboard 300 = High\n"
                      "board 130 =\nboard COM9 130 = Nine\nboard = Nothing\nboard 130 = Cellar\n")
        << "Freezer"
        << "Cellar"
        << "1,3,4,5,6,7"
        << "";
    QTest::newRow("a name with a control character") << QByteArray("10-000801523ba2 = Free\x1bzer\n") << ""
                                                     << ""
                                                     << "1"
                                                     << "control";
    QTest::newRow("a name that is too long") << (QByteArray("10-000801523ba2 = ") + QByteArray(65, 'x')) << ""
                                             << ""
                                             << "1"
                                             << "at most 64";
    QTest::newRow("a line that is no UTF-8") << QByteArray("10-000801523ba2 = Fr\xff\xfe\nboard 130 = Cellar\n") << ""
                                             << "Cellar"
                                             << "1"
                                             << "UTF-8";
    QTest::newRow("named twice: the later name applies, and is told")
        << QByteArray("10-000801523ba2 = Old\n10-000801523BA2 = Freezer\n") << "Freezer"
        << ""
        << "2"
        << "line 1";
    QTest::newRow("not a key") << QByteArray("sensor 1 = Freezer\n") << ""
                               << ""
                               << "1"
                               << "neither a ROM code";
}

void TestSensorNames::parse() {
    QFETCH(QByteArray, text);
    QFETCH(QString, sensor);
    QFETCH(QString, board);
    QFETCH(QString, problemLines);
    QFETCH(QString, problem);
    QList<SensorNames::Problem> problems;
    const SensorNames names = SensorNames::parse(text, &problems);
    QCOMPARE(names.sensor(kFreezer), sensor);
    QCOMPARE(names.board(1, QStringLiteral("/dev/ttyS0"), 130), board);
    QCOMPARE(::problemLines(problems), problemLines);
    if (!problem.isEmpty())
        QVERIFY2(problems.first().text.contains(problem), qPrintable(problems.first().text));
}

// The most particular line wins: line and address, then the address on any line; point to point needs the line.
void TestSensorNames::boards() {
    const SensorNames names = SensorNames::parse("board 130 = Any\n"
                                                 "board\tCOM2  130 = On COM2\n"
                                                 "board /dev/ttyUSB0 131 = On the adapter\n"
                                                 "board com1 = Lab\n"
                                                 "board /dev//ttyUSB1 = Bench\n");
    const struct {
        int port;
        const char* device;
        int address;
        const char* name;
    } cases[] = {
        {1, "/dev/ttyS0", 130, "Any"},
        {2, "/dev/ttyS1", 130, "On COM2"},
        {0, "", 130, "Any"}, // the history knows no port
        {3, "/dev/ttyUSB0", 131, "On the adapter"},
        {3, "/dev/ttyUSB2", 131, ""},
        {1, "/dev/ttyS0", 0, "Lab"},
        {1, "/dev/ttyS0", 131, ""}, // COM1's point-to-point name is not its bus boards'
        {2, "/dev/ttyS1", 0, ""},
        {4, "/dev/ttyUSB1", 0, "Bench"},
    };
    for (const auto& c : cases)
        QVERIFY2(names.board(c.port, QLatin1String(c.device), c.address) == QLatin1String(c.name),
                 qPrintable(QStringLiteral("COM%1 %2 %3").arg(c.port).arg(QLatin1String(c.device)).arg(c.address)));

    CycleResult result;
    result.id = BoardId{QStringLiteral("/dev/ttyS1"), 2, LinkSettings::Mode::MasterSlave, 130};
    SensorReading present;
    present.present = true;
    present.rom = kFreezer;
    SensorReading absent;
    absent.channel = 1;
    absent.name = QStringLiteral("stale");
    result.readings = {present, absent};
    SensorNames::parse("10-000801523ba2 = Freezer\nboard COM2 130 = Garage\n").apply(result);
    QCOMPARE(result.boardName, QStringLiteral("Garage"));
    QCOMPARE(result.readings[0]->name, QStringLiteral("Freezer"));
    QCOMPARE(result.readings[1]->name, QString());
}

void TestSensorNames::withSensor_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("into an empty file") << QByteArray() << "Freezer" << QByteArray("10-000801523ba2 = Freezer\n");
    QTest::newRow("appended after a last line without its end")
        << QByteArray("# mine\nboard 130 = Cellar") << "Freezer"
        << QByteArray("# mine\nboard 130 = Cellar\n10-000801523ba2 = Freezer\n");
    QTest::newRow("renamed in place, the rest as it was")
        << QByteArray("# mine\n10-000801523BA2 = Old # not a comment\nbad line\n10-000800554d4c = Fridge\n")
        << " New name " << QByteArray("# mine\n10-000801523ba2 = New name\nbad line\n10-000800554d4c = Fridge\n");
    QTest::newRow("named twice before: once after")
        << QByteArray("10-000801523ba2 = A\nboard 130 = Cellar\n10-000801523ba2 = B\n") << "C"
        << QByteArray("10-000801523ba2 = C\nboard 130 = Cellar\n");
    QTest::newRow("an empty name takes it out")
        << QByteArray("10-000801523ba2 = A\n# keep\n10-000801523ba2 = B\n") << "" << QByteArray("# keep\n");
    QTest::newRow("a comment that looks like its line stays")
        << QByteArray("# 10-000801523ba2 = Old\n") << "Freezer"
        << QByteArray("# 10-000801523ba2 = Old\n10-000801523ba2 = Freezer\n");
}

void TestSensorNames::withSensor() {
    QFETCH(QByteArray, before);
    QFETCH(QString, name);
    QFETCH(QByteArray, after);
    const QByteArray written = SensorNames::withSensor(before, kFreezer, name);
    QCOMPARE(written, after);
    // What was written reads back as meant.
    QCOMPARE(SensorNames::parse(written).sensor(kFreezer), name.trimmed());
}

// The system's file first, the user's over it; a missing file is no problem, one that cannot be read is.
void TestSensorNames::filesInTurn() {
    QTemporaryDir dir;
    const QString system =
        writeFile(dir, QStringLiteral("system"), "10-000801523ba2 = System freezer\n10-000800554d4c = Fridge\n");
    const QString user = writeFile(dir, QStringLiteral("user"), "10-000801523ba2 = Freezer\nnonsense\n");
    QStringList problems;
    const SensorNames names =
        SensorNames::read({system, dir.filePath(QStringLiteral("missing")), dir.path(), user}, &problems);
    QCOMPARE(names.sensor(kFreezer), QStringLiteral("Freezer"));
    QCOMPARE(names.sensor(kFridge), QStringLiteral("Fridge"));
    QCOMPARE(problems, (QStringList{dir.path() + QStringLiteral(": not a regular file"),
                                    user + QStringLiteral(":2: no '=': a line is 'ROM CODE = NAME' or 'board ADDRESS "
                                                          "= NAME'")}));
}

// A name given from the window lands in the user's file (its folder made), and a file changed by hand is read again.
void TestSensorNames::writtenAndReadAgain() {
    QTemporaryDir dir;
    const QString system = writeFile(dir, QStringLiteral("system"), "10-000800554d4c = Fridge\n");
    const QString user = dir.filePath(QStringLiteral("config/es1wr/names"));
    NamesSource source({system, user}, std::chrono::milliseconds{0});
    const auto before = source.current();
    QVERIFY(before->sensor(kFreezer).isEmpty());

    QString why;
    QVERIFY2(source.nameSensor(kFreezer, QStringLiteral("Freezer"), &why), qPrintable(why));
    QCOMPARE(source.current()->sensor(kFreezer), QStringLiteral("Freezer"));
    QVERIFY(before->sensor(kFreezer).isEmpty()); // what a caller holds does not change under it
    QVERIFY(!source.nameSensor(kFreezer, QStringLiteral("a\nb"), &why));
    QVERIFY2(why.contains(QStringLiteral("control")), qPrintable(why));

    writeFile(dir, QStringLiteral("system"), "10-000800554d4c = Fridge in the hall\nboard 130 = Cellar\n", 0644);
    QTRY_COMPARE(source.current()->sensor(kFridge), QStringLiteral("Fridge in the hall"));
    QCOMPARE(source.current()->board(1, QString(), 130), QStringLiteral("Cellar"));
    QCOMPARE(source.current()->sensor(kFreezer), QStringLiteral("Freezer"));
}

namespace {
QStringList logged;
void keep(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged << message;
}
} // namespace

// What a names file says reaches stderr and the journal as text to read: an escape sequence in a key is written out,
// never sent to the terminal, and a %1 in a name or a key stays as it is.
void TestSensorNames::outsideTextIsLoggedAsText() {
    QCOMPARE(OutsideText::printable(u"\x1b[2J\u009b31m\x7f\t|\u202e|50%1 °C é"),
             QStringLiteral("\\x1b[2J\\x9b31m\\x7f\\x09|\\u{202e}|50%1 °C é"));

    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("names%1"),
                                   "\x1b]0;owned\x07\x1b[2J = Freezer\n10-000801523ba2 = 50%1off\n"
                                   "10-000801523ba2 = %2 again\nboard %1 = Cellar\n");
    logged.clear();
    const QtMessageHandler before = qInstallMessageHandler(keep);
    NamesSource source({file}, std::chrono::milliseconds{0});
    const auto names = source.current();
    qInstallMessageHandler(before);
    QCOMPARE(names->sensor(kFreezer), QStringLiteral("%2 again"));
    const QString log = logged.join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("'\\x1b]0;owned\\x07\\x1b[2J' is neither")), qPrintable(log));
    QVERIFY2(log.contains(file + QStringLiteral(":3: 10-000801523ba2 is named on line 2 too")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("'%1'")), qPrintable(log));
    for (const QChar c : log)
        QVERIFY2(c == u'\n' || c.category() != QChar::Other_Control, qPrintable(log));
}

void TestSensorNames::changesAreNoticed_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("name"); // of the freezer's sensor afterwards
    QTest::addColumn<QString>("told"); // in the log, once
    const auto write = [](const QByteArray& text) {
        return Change([=](const QString& path) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        });
    };
    QTest::newRow("edited") << write("10-000801523ba2 = Fridge\n") << "Fridge"
                            << "names read again";
    // As a tool that keeps the time does (cp -p, rsync, an editor that renames its copy over the file).
    QTest::newRow("replaced by a file of the same size and time") << Change([](const QString& path) {
        struct stat old {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &old), 0);
        const QString copy = path + ".new";
        QFile f(copy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("10-000801523ba2 = Chiller\n");
        f.close();
        const timespec times[2] = {old.st_atim, old.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
        QCOMPARE(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
    }) << "Chiller"
                                                                  << "names read again";
    QTest::newRow("deleted") << Change([](const QString& path) { QVERIFY(QFile::remove(path)); }) << "Freezer"
                             << "is gone: the names read from it stay until it is back";
    // Each line a problem: told as their count and the first few, not line by line.
    QTest::newRow("many bad lines") << write("10-000801523ba2 = Chiller\n" +
                                             QByteArray(40000 * 2, 'x').replace(QByteArray("xx"), QByteArray("x\n")))
                                    << "Chiller"
                                    << "40000 lines of the names files are wrong; the first 5:";
}

// A file that changes in any way is read again by the source's own thread and its names swapped in; one deleted
// while the program runs keeps its names, and says so once.
void TestSensorNames::changesAreNoticed() {
    QFETCH(Change, change);
    QFETCH(QString, name);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("names"), "10-000801523ba2 = Freezer\n");
    NamesSource source({path}, std::chrono::milliseconds{0});
    QCOMPARE(source.current()->sensor(kFreezer), QStringLiteral("Freezer"));
    {
        std::lock_guard lock(Warnings::mutex);
        Warnings::lines.clear();
    }
    const auto previous = qInstallMessageHandler(Warnings::handler);
    change(path);
    QTRY_COMPARE(Warnings::count(told), 1);
    QCOMPARE(source.current()->sensor(kFreezer), name);
    // The source looks again many times meanwhile, and says nothing more.
    QTest::qWait(200);
    qInstallMessageHandler(previous);
    QCOMPARE(Warnings::count(told), 1);
    QVERIFY2(Warnings::count("names:") <= NamesSource::kShownProblems + 2, qPrintable(Warnings::lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestSensorNames)
#include "test_sensornames.moc"
