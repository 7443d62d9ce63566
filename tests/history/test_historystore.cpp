// The history store and its recorder: which rows and events a sequence of readings leaves, retention, files that
// are not ours left byte for byte as they were, and a writer killed while writing.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecorder.h"
#include "historyfixture.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/stat.h>

using namespace es1wr;
using namespace es1wr::test;

namespace {

const BoardKey kBoard{QStringLiteral("/dev/ttyS0"), 0};

// What the test feeds the recorder: a board status, a reading or a threshold write, in order.
struct Step {
    enum Kind { Status, Reading, Threshold } kind = Reading;
    SensorReading reading;
    BoardStatus board;
    BoardKey key = kBoard;
    ThresholdResult result;
    qint64 msecs = 0;
};
Step at(const SensorReading& r, const BoardKey& key = kBoard) {
    Step s;
    s.reading = r;
    s.key = key;
    return s;
}
Step boardAt(bool answering, qint64 msecs) {
    Step s;
    s.kind = Step::Status;
    s.board = status(answering, msecs);
    return s;
}
Step written(int channel, int th, int tl, qint64 msecs) {
    Step s;
    s.kind = Step::Threshold;
    s.result = ThresholdResult{channel, ThresholdResult::Outcome::Written, {}, th, tl};
    s.msecs = msecs;
    return s;
}

// A row as the test expects it: seconds after kT0, channel, and the value ("-" for no sensor).
QString rowText(const HistoryRow& r) {
    const QString where =
        r.board == kBoard ? QString() : QStringLiteral("%1@%2 ").arg(r.board.device).arg(r.board.address);
    const QString value = r.present ? QStringLiteral("%1 %2 th%3 tl%4%5")
                                          .arg(r.rom.right(2))
                                          .arg(r.celsius)
                                          .arg(r.th)
                                          .arg(r.tl)
                                          .arg(r.alarm ? QStringLiteral(" alarm") : QString())
                                    : QStringLiteral("-");
    return QStringLiteral("%1%2s ch%3 %4").arg(where).arg((r.msecs - kT0) / 1000).arg(r.channel + 1).arg(value);
}

QString eventText(const HistoryEvent& e) {
    return QStringLiteral("%1s %2%3%4")
        .arg((e.msecs - kT0) / 1000)
        .arg(HistoryEvent::kindName(e.kind))
        .arg(e.channel ? QStringLiteral(" ch%1").arg(*e.channel + 1) : QString())
        .arg(e.detail.isEmpty() ? QString() : u' ' + e.detail);
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An SQLite database made with the given statements.
void makeDatabase(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private slots:
    void rowsAndEvents_data();
    void rowsAndEvents();
    void reopenAppends();
    void retention();
    void badFiles_data();
    void badFiles();
    void killedWriter();
};

void TestHistoryStore::rowsAndEvents_data() {
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("change") << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 1000, 21.5)),
                                           at(reading(0, 2000, 21.5, 31)), at(reading(0, 3000, 21.5, 31, 11)),
                                           at(reading(0, 4000, 21.5, 31, 11, true))}
                            << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 4c 21.5 th30 tl10",
                                           "2s ch1 4c 21.5 th31 tl10", "3s ch1 4c 21.5 th31 tl11",
                                           "4s ch1 4c 21.5 th31 tl11 alarm"}
                            << QStringList{};
    QTest::newRow("no change within a minute")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 1000, 21.0)), at(reading(0, 30'000, 21.0)),
                       at(reading(0, 59'900, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10"} << QStringList{};
    QTest::newRow("a minute of no change")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 30'000, 21.0)), at(reading(0, 60'000, 21.0)),
                       at(reading(0, 61'000, 21.0)), at(reading(0, 120'000, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "60s ch1 4c 21 th30 tl10", "120s ch1 4c 21 th30 tl10"}
        << QStringList{};
    QTest::newRow("sensor replaced on the same channel")
        << QList<Step>{at(reading(1, 0, 21.0)), at(reading(1, 1000, 21.0, 30, 10, false, 0x77))}
        << QStringList{"0s ch2 4c 21 th30 tl10", "1s ch2 77 21 th30 tl10"}
        << QStringList{"1s sensor gone ch2 10-000800554d4c", "1s sensor back ch2 10-000800554d77"};
    QTest::newRow("sensor gone and back")
        << QList<Step>{at(reading(0, 0, 21.0)), at(absent(0, 1000)), at(absent(0, 2000)), at(reading(0, 3000, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 -", "3s ch1 4c 21 th30 tl10"}
        << QStringList{"1s sensor gone ch1 10-000800554d4c", "3s sensor back ch1 10-000800554d4c"};
    // The monitor reports both lines empty while the board is silent: rows without a sensor, one board event.
    QTest::newRow("board silent")
        << QList<Step>{boardAt(true, 0),     at(reading(0, 0, 21.0)),    at(reading(1, 0, 22.0)),
                       boardAt(false, 1000), at(absent(0, 1000)),        at(absent(1, 1000)),
                       boardAt(false, 2000), at(absent(0, 2000)),        at(absent(1, 2000)),
                       boardAt(true, 3000),  at(reading(0, 3000, 21.0)), at(reading(1, 3000, 22.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "0s ch2 4c 22 th30 tl10", "1s ch1 -", "1s ch2 -",
                       "3s ch1 4c 21 th30 tl10", "3s ch2 4c 22 th30 tl10"}
        << QStringList{"1s board silent", "3s board back"};
    QTest::newRow("silent from the start") << QList<Step>{boardAt(false, 0), at(absent(0, 0))}
                                           << QStringList{"0s ch1 -"} << QStringList{"0s board silent"};
    SensorReading powerOn = reading(0, 0, 85.0);
    powerOn.converted = false;
    QTest::newRow("power-on value before the first conversion")
        << QList<Step>{at(powerOn), at(reading(0, 1000, 21.0))} << QStringList{"1s ch1 4c 21 th30 tl10"}
        << QStringList{};
    QTest::newRow("thresholds written") << QList<Step>{at(reading(0, 0, 21.0)), written(0, 40, 5, 500),
                                                       at(reading(0, 1000, 21.0, 40, 5))}
                                        << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 4c 21 th40 tl5"}
                                        << QStringList{"0s thresholds written ch1 TH 40, TL 5"};
    const BoardKey other{QStringLiteral("/dev/ttyUSB0"), 131};
    QTest::newRow("two boards kept apart")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 0, 25.0), other), at(reading(0, 1000, 21.0)),
                       at(reading(0, 1000, 25.0), other)}
        << QStringList{"0s ch1 4c 21 th30 tl10", "/dev/ttyUSB0@131 0s ch1 4c 25 th30 tl10"} << QStringList{};
}

void TestHistoryStore::rowsAndEvents() {
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, events);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        HistoryRecorder recorder;
        QVERIFY2(recorder.start(path, 0).ok(), qPrintable(recorder.status().text));
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::Status:
                recorder.record(s.key, s.board);
                break;
            case Step::Reading:
                recorder.record(s.key, s.reading);
                break;
            case Step::Threshold:
                recorder.record(s.key, s.result, QDateTime::fromMSecsSinceEpoch(kT0 + s.msecs, Qt::UTC));
                break;
            }
        }
    } // stopping writes what is pending

    QStringList got;
    for (const HistoryRow& r : allRows(path))
        got << rowText(r);
    QCOMPARE(got, rows);
    HistoryStore store;
    QVERIFY(store.open(path, HistoryStore::Access::Read).ok());
    QStringList gotEvents;
    for (const HistoryEvent& e : store.events(0, std::numeric_limits<qint64>::max()))
        gotEvents << eventText(e);
    QCOMPARE(gotEvents, events);
}

// A store written, closed and opened again: the new rows go after the old ones, in the one file.
void TestHistoryStore::reopenAppends() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/history.sqlite"));
    for (int run = 0; run < 2; ++run) {
        HistoryRecorder recorder;
        QVERIFY2(recorder.start(path, 0).ok(), qPrintable(recorder.status().text));
        recorder.record(kBoard, reading(0, run * 1000, 20.0 + run));
    }
    // Nothing of the writer is left beside the file once it closed.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files), QStringList{"history.sqlite"});
    QCOMPARE(allRows(path).size(), std::size_t(2));
}

void TestHistoryStore::retention() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    {
        HistoryStore store;
        QVERIFY(store.open(path, HistoryStore::Access::Write).ok());
        std::vector<HistoryRow> rows;
        for (qint64 age : {40 * day, 31 * day, 29 * day, day}) {
            HistoryRow r;
            r.msecs = now - age;
            r.board = kBoard;
            r.present = true;
            r.rom = QStringLiteral("10-4c4d55000800d9");
            r.celsius = double(age / day);
            rows.push_back(r);
        }
        const HistoryEvent old{now - 40 * day, kBoard, {}, HistoryEvent::Kind::BoardSilent, {}};
        const HistoryEvent young{now - day, kBoard, {}, HistoryEvent::Kind::BoardBack, {}};
        QVERIFY(store.write(rows, {old, young}));
    }
    {
        HistoryRecorder recorder; // trims once as it starts
        QVERIFY(recorder.start(path, 30).ok());
    }
    QStringList kept;
    for (const HistoryRow& r : allRows(path))
        kept << QString::number(r.celsius);
    QCOMPARE(kept, (QStringList{"29", "1"}));
    HistoryStore store;
    QVERIFY(store.open(path, HistoryStore::Access::Read).ok());
    QCOMPARE(store.events(0, now).size(), std::size_t(1));
}

void TestHistoryStore::badFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("problem");
    using P = HistoryStore::Problem;
    QTest::newRow("garbage") << "garbage" << int(P::NotAStore);
    QTest::newRow("empty") << "empty" << int(P::NotAStore);
    QTest::newRow("another SQLite database") << "other" << int(P::NotAStore);
    QTest::newRow("a newer version") << "newer" << int(P::Newer);
    QTest::newRow("read-only") << "readonly" << int(P::ReadOnly);
    QTest::newRow("locked by another writer") << "locked" << int(P::Locked);
    QTest::newRow("corrupt") << "corrupt" << int(P::Corrupt);
    QTest::newRow("a folder") << "folder" << int(P::NotAStore);
}

void TestHistoryStore::badFiles() {
    QFETCH(QString, kind);
    QFETCH(int, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    HistoryStore holder; // the other writer
    if (kind == "garbage") {
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7919) >> 3));
        writeFile(path, bytes);
    } else if (kind == "empty") {
        writeFile(path, {});
    } else if (kind == "other") {
        makeDatabase(path, "CREATE TABLE readings(t INTEGER); INSERT INTO readings VALUES(1);");
    } else if (kind == "newer") {
        makeDatabase(path, "PRAGMA application_id=1160861522; PRAGMA user_version=99; CREATE TABLE future(x);");
    } else if (kind == "readonly" || kind == "locked" || kind == "corrupt") {
        { HistoryRecorder().start(path, 0); }
        QVERIFY(QFileInfo(path).size() > 0);
        if (kind == "readonly")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (kind == "locked")
            QVERIFY(holder.open(path, HistoryStore::Access::Write).ok());
        if (kind == "corrupt") {
            // The header stays ours; every page after it is overwritten.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray header = f.read(100);
            const qint64 size = f.size();
            f.seek(0);
            f.write(header + QByteArray(int(size - 100), '\x5a'));
        }
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("history.sqlite")));
    }
    const QByteArray before = fileHash(path);
    const auto mode = QFileInfo(path).permissions();
    const QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    HistoryRecorder recorder;
    const HistoryStore::Status status = recorder.start(path, 0);
    QCOMPARE(int(status.problem), problem);
    QVERIFY2(status.text.contains(path), qPrintable(status.text));
    QVERIFY(!recorder.recording());
    recorder.record(kBoard, reading(0, 0, 21.0));
    recorder.stop();

    QCOMPARE(fileHash(path), before);
    QCOMPARE(QFileInfo(path).permissions(), mode);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beside);
    if (kind == "readonly" || kind == "locked")
        QCOMPARE(allRows(path).size(), std::size_t(0)); // still a store the others read
}

// A writer killed with SIGKILL while it records a reading every few milliseconds: the file opens again, whole, with
// every row older than a second.
void TestHistoryStore::killedWriter() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QProcess writer;
    writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/history_writer"), {path});
    QVERIFY(writer.waitForStarted());
    QVERIFY(writer.waitForReadyRead(10'000)); // its first reading
    QTest::qWait(2500);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished());
    QStringList fed = QString::fromLatin1(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(fed.size() > 10);

    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::Write).ok(), qPrintable(store.lastError().text));
    store.close();
    std::map<qint64, double> kept;
    for (const HistoryRow& r : allRows(path))
        kept[r.msecs] = r.celsius;
    int older = 0;
    for (const QString& line : fed) {
        // "msecs celsius": the reading the writer handed to its recorder
        const qint64 t = line.section(u' ', 0, 0).toLongLong();
        if (t >= killedAt - 1000)
            continue;
        ++older;
        QVERIFY2(kept.count(t) == 1,
                 qPrintable(QStringLiteral("reading at %1 ms before the kill is lost").arg(killedAt - t)));
        QCOMPARE(kept[t], line.section(u' ', 1, 1).toDouble());
    }
    QVERIFY(older > 10);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))), QStringLiteral("ok"));
    sqlite3_finalize(check);
    sqlite3_close(db);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_historystore.moc"
