// The history store and its recorder: which rows and events a sequence of readings leaves, retention, files that
// are not ours left byte for byte as they were, and a writer killed while writing.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecorder.h"
#include "historyfixture.h"
#include "monitor/eventdetector.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace es1wr;
using namespace es1wr::test;

namespace {

// The board of nearly every step. rowText leaves its name out of the row text, so only rows of
// another board carry a "device@address" prefix. Address 0 also makes rowsAndEvents build a
// point-to-point board id.
const BoardKey kBoard{QStringLiteral("/dev/ttyS0"), 0};

// What the test feeds the recorder: a board status, a reading or a threshold write, in order. Statuses and readings
// go through an event detector first, as the line's companions hand them on.
struct Step {
    // Kind tells which of the fields below count: Status uses board, Reading uses reading,
    // Threshold uses result and msecs. The others keep their defaults and are not looked at. key
    // counts for all three.
    enum Kind { Status, Reading, Threshold } kind = Reading;
    SensorReading reading;
    BoardStatus board;
    BoardKey key = kBoard;
    ThresholdResult result;
    // Milliseconds after kT0, for a threshold write alone: its time is handed to record() beside
    // the result, while readings and statuses carry their own time.
    qint64 msecs = 0;
};
// kind is left at its default, Reading.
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
    // Another board comes out in front, as in "/dev/ttyUSB0@131 0s ch1 4c 25 th30 tl10".
    const QString where =
        r.board == kBoard ? QString() : QStringLiteral("%1@%2 ").arg(r.board.device).arg(r.board.address);
    // The last two characters of the ROM text are the serial byte given to rom(): 0x4C becomes
    // "10-000800554d4c" and so "4c". That is enough to tell a replaced sensor from the one before
    // it.
    const QString value = r.present ? QStringLiteral("%1 %2 th%3 tl%4%5")
                                          .arg(r.rom.right(2))
                                          .arg(r.celsius)
                                          .arg(r.th)
                                          .arg(r.tl)
                                          .arg(r.alarm ? QStringLiteral(" alarm") : QString())
                                    : QStringLiteral("-");
    // The division drops the milliseconds, so a row at 59'900 would read "59s"; times before kT0
    // come out negative, as "-3600s". Channels are stored from 0 and shown from 1.
    return QStringLiteral("%1%2s ch%3 %4").arg(where).arg((r.msecs - kT0) / 1000).arg(r.channel + 1).arg(value);
}

// Board events have no channel and leave that part out: "1s board silent", against "4s alarm on
// ch1 10-000800554d4c".
QString eventText(const HistoryEvent& e) {
    return QStringLiteral("%1s %2%3%4")
        .arg((e.msecs - kT0) / 1000)
        .arg(HistoryEvent::kindName(e.kind))
        .arg(e.channel ? QStringLiteral(" ch%1").arg(*e.channel + 1) : QString())
        .arg(e.detail.isEmpty() ? QString() : u' ' + e.detail);
}

// A path that cannot be read, such as a missing file or a folder, gives an empty hash. Two such
// hashes are equal, so for a folder the comparison says nothing about its contents.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// These helpers return void because QVERIFY and QCOMPARE leave a function with a bare return. A
// failure here is recorded and ends the helper; the calling test runs on to its next check.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An SQLite database made with the given statements.
void makeDatabase(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file when there is none, and the statements run without
    // HistoryStore taking part, so the file has just the marks the SQL gives it.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What the history says (es1wr.history), from any thread, while it lives.
class HistoryMessages {
public:
    // The handler is a plain function and finds its object through s_self, which is therefore set
    // before the handler is installed. There is one s_self, so one object may live at a time.
    HistoryMessages() {
        s_self = this;
        m_previous = qInstallMessageHandler(&HistoryMessages::handle);
    }
    // The reverse order of the constructor: the earlier handler goes back in first, then s_self is
    // cleared.
    ~HistoryMessages() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    // How many messages contain the text.
    int count(const QString& text) const {
        // The lock is needed because messages may be added from another thread while the test
        // counts. A message that holds the text twice still counts once.
        std::lock_guard lock(m_mutex);
        return int(m_said.filter(text).size());
    }
    QString all() const {
        std::lock_guard lock(m_mutex);
        return m_said.join(u'\n');
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // The category is a C string that may be null; wrapping it in a QByteArray compares the
        // characters and not the pointers.
        if (s_self && context.category && QByteArray(context.category) == "es1wr.history") {
            std::lock_guard lock(s_self->m_mutex);
            s_self->m_said << text;
        }
        // Passed on whatever the category, and after the lock above is released, so the earlier
        // handler never runs with m_mutex held.
        if (s_self && s_self->m_previous)
            s_self->m_previous(type, context, text);
    }
    static inline HistoryMessages* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_said;
};

// The temperatures of a store's rows, oldest first.
QStringList temperatures(const QString& path) {
    // A store that cannot be opened gives an empty list, just as one without rows does. The
    // waiting checks can therefore call this again and again while the path names nothing yet.
    QStringList found;
    for (const HistoryRow& r : allRows(path))
        found << QStringLiteral("ch%1 %2").arg(r.channel + 1).arg(r.celsius);
    return found;
}

// The events of a store: kind, channel and detail.
QStringList eventsOf(const QString& path) {
    // An event without a channel comes out as "ch0", from value_or(-1) + 1. A store that cannot be
    // opened gives an empty list.
    QStringList found;
    HistoryStore store;
    if (store.open(path, HistoryStore::Access::Read).ok())
        for (const HistoryEvent& e : store.events(0, std::numeric_limits<qint64>::max()))
            found << QStringLiteral("%1 ch%2 %3")
                         .arg(HistoryEvent::kindName(e.kind))
                         .arg(e.channel.value_or(-1) + 1)
                         .arg(e.detail);
    return found;
}

// Asks SQLite directly, past HistoryStore. The result is the first row of the check, "ok" for a
// sound database, and stays empty when the file cannot be opened or checked, so a caller comparing
// with "ok" fails in both cases.
QString integrity(const QString& path) {
    sqlite3* db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
        // Finalizing comes after the text was copied into result, since the column's memory
        // belongs to the statement. A null statement is accepted and ignored.
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return result;
}

// The mask keeps the set-ID and sticky bits beside the nine permission bits. A file that is not
// there gives 0, which equals none of the modes expected.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The tests write through a HistoryRecorder, or a HistoryStore where old times are needed, and
// read back through a store opened anew, so what they compare is what reached the file. Each works
// in a temporary folder of its own. killedWriter and otherUserReads also start the programs
// history_writer and history_reader, which must lie beside the test's binary.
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
    void lockHeldByAnother_data();
    void lockHeldByAnother();
    void newStoreMode_data();
    void newStoreMode();
    void storeGoneWhileRecording_data();
    void storeGoneWhileRecording();
    void otherUserReads_data();
    void otherUserReads();
};

void TestHistoryStore::rowsAndEvents_data() {
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("events");

    // One value changes with each reading: temperature, TH, TL, then the alarm flag. Every change
    // brings a row, but only the alarm brings an event.
    QTest::newRow("change") << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 1000, 21.5)),
                                           at(reading(0, 2000, 21.5, 31)), at(reading(0, 3000, 21.5, 31, 11)),
                                           at(reading(0, 4000, 21.5, 31, 11, true))}
                            << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 4c 21.5 th30 tl10",
                                           "2s ch1 4c 21.5 th31 tl10", "3s ch1 4c 21.5 th31 tl11",
                                           "4s ch1 4c 21.5 th31 tl11 alarm"}
                            << QStringList{"4s alarm on ch1 10-000800554d4c"};
    // The last reading comes 100 ms short of a minute after the row at 0 s, so it must not bring a
    // second one.
    QTest::newRow("no change within a minute")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 1000, 21.0)), at(reading(0, 30'000, 21.0)),
                       at(reading(0, 59'900, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10"} << QStringList{};
    // The minute counts from the last row written, not from the last reading: 60 s brings a row,
    // 61 s does not, and 120 s is due again, a minute after 60 s.
    QTest::newRow("a minute of no change")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 30'000, 21.0)), at(reading(0, 60'000, 21.0)),
                       at(reading(0, 61'000, 21.0)), at(reading(0, 120'000, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "60s ch1 4c 21 th30 tl10", "120s ch1 4c 21 th30 tl10"}
        << QStringList{};
    // A clock stepped back: a row at once, then one a minute from there, not from the time before the step.
    QTest::newRow("clock stepped back an hour")
        << QList<Step>{at(reading(0, 0, 21.0)),          at(reading(0, 30'000, 21.0)),
                       at(reading(0, -3'600'000, 21.0)), at(reading(0, -3'570'000, 21.0)),
                       at(reading(0, -3'540'000, 21.0)), at(reading(0, -3'480'000, 21.0))}
        << QStringList{"-3600s ch1 4c 21 th30 tl10", "-3540s ch1 4c 21 th30 tl10", "-3480s ch1 4c 21 th30 tl10",
                       "0s ch1 4c 21 th30 tl10"}
        << QStringList{};
    // The reading at 20 s is later than the only row so far, at 0 s, but earlier than the last
    // reading, at 50 s. It still counts as a step back and brings a row. The minute then runs from
    // there: 40 s brings nothing, 80 s is 20 + 60 and does.
    QTest::newRow("clock stepped back within the minute")
        << QList<Step>{at(reading(0, 0, 21.0)), at(reading(0, 50'000, 21.0)), at(reading(0, 20'000, 21.0)),
                       at(reading(0, 40'000, 21.0)), at(reading(0, 80'000, 21.0))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "20s ch1 4c 21 th30 tl10", "80s ch1 4c 21 th30 tl10"} << QStringList{};
    // Temperature and thresholds stay the same, so the new ROM code alone has to bring the row.
    // The event names the new sensor first, then the old one.
    QTest::newRow("sensor replaced on the same channel")
        << QList<Step>{at(reading(1, 0, 21.0)), at(reading(1, 1000, 21.0, 30, 10, false, 0x77))}
        << QStringList{"0s ch2 4c 21 th30 tl10", "1s ch2 77 21 th30 tl10"}
        << QStringList{"1s sensor replaced ch2 10-000800554d77, was 10-000800554d4c"};
    // Absence is a change like any other: the first empty reading brings a row and the repeated
    // one does not. An empty reading has no ROM code, so the one in "sensor gone" must be
    // remembered from the reading before.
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
    // A sensor that went while its board was silent is gone once the board answers without it.
    QTest::newRow("sensor gone while its board was silent")
        << QList<Step>{boardAt(true, 0),    at(reading(0, 0, 21.0)), boardAt(false, 1000),
                       at(absent(0, 1000)), boardAt(true, 2000),     at(absent(0, 2000))}
        << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 -"}
        << QStringList{"1s board silent", "2s board back", "2s sensor gone ch1 10-000800554d4c"};
    // An alarm on at the first reading is news then; its end too, and a new one after.
    QTest::newRow("alarm on and off")
        << QList<Step>{at(reading(0, 0, 31.0, 30, 10, true)), at(reading(0, 1000, 31.0, 30, 10, true)),
                       at(reading(0, 2000, 29.0)), at(reading(0, 3000, 9.0, 30, 10, true))}
        << QStringList{"0s ch1 4c 31 th30 tl10 alarm", "2s ch1 4c 29 th30 tl10", "3s ch1 4c 9 th30 tl10 alarm"}
        << QStringList{"0s alarm on ch1 10-000800554d4c", "2s alarm off ch1 10-000800554d4c",
                       "3s alarm on ch1 10-000800554d4c"};
    // Without anything known from before, the first silence and the first absence still count: one
    // event and one row. No "sensor gone" arises, as no sensor had been seen.
    QTest::newRow("silent from the start") << QList<Step>{boardAt(false, 0), at(absent(0, 0))}
                                           << QStringList{"0s ch1 -"} << QStringList{"0s board silent"};
    // A reading not yet converted holds no measured temperature. It must leave no row, so the
    // history begins with the reading at 1 s.
    SensorReading powerOn = reading(0, 0, 85.0);
    powerOn.converted = false;
    QTest::newRow("power-on value before the first conversion")
        << QList<Step>{at(powerOn), at(reading(0, 1000, 21.0))} << QStringList{"1s ch1 4c 21 th30 tl10"}
        << QStringList{};
    // The event comes from the write's result, at 500 ms, which eventText shows as "0s". The row
    // with the new thresholds comes only with the next reading that carries them.
    QTest::newRow("thresholds written") << QList<Step>{at(reading(0, 0, 21.0)), written(0, 40, 5, 500),
                                                       at(reading(0, 1000, 21.0, 40, 5))}
                                        << QStringList{"0s ch1 4c 21 th30 tl10", "1s ch1 4c 21 th40 tl5"}
                                        << QStringList{"0s thresholds written ch1 TH 40, TL 5"};
    // Both boards have the same channel and the same ROM code, so only the key tells them apart.
    // If the last values were shared, the alternating 21 and 25 would look like a change at every
    // step and bring four rows instead of two.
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
        EventDetector detector;
        for (const Step& s : steps) {
            // The detector knows boards by BoardId, the recorder by BoardKey; the id is derived
            // from the step's key so that both follow the same board. An address other than 0,
            // such as 131, means master/slave mode.
            const BoardId id{s.key.device, 1,
                             s.key.address ? LinkSettings::Mode::MasterSlave : LinkSettings::Mode::PointToPoint,
                             s.key.address};
            switch (s.kind) {
            case Step::Status:
                // A status leaves no row; it reaches the history only through the events the
                // detector makes of it, which may be none.
                recorder.sensorEvents(detector.board(id, s.board.answering, s.board.time));
                break;
            case Step::Reading:
                // The reading goes to the recorder twice over: as it is, for the rows, and through
                // the detector, for the events. Without the second call a change of alarm would
                // show in the rows but not among the events.
                recorder.record(s.key, s.reading);
                recorder.sensorEvents(detector.reading(id, s.reading));
                break;
            case Step::Threshold:
                // A threshold write does not pass through the detector; the recorder makes the
                // event itself from the result and this time.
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
    // The recorder has ended with the block above, so this store sees what was left in the file.
    // The range from 0 also takes in steps before kT0, whose times are still far above 0.
    QVERIFY(store.open(path, HistoryStore::Access::Read).ok());
    QStringList gotEvents;
    for (const HistoryEvent& e : store.events(0, std::numeric_limits<qint64>::max()))
        gotEvents << eventText(e);
    QCOMPARE(gotEvents, events);
}

// A store written, closed and opened again: the new rows go after the old ones, in the one file.
void TestHistoryStore::reopenAppends() {
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so start() has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/history.sqlite"));
    for (int run = 0; run < 2; ++run) {
        HistoryRecorder recorder;
        QVERIFY2(recorder.start(path, 0).ok(), qPrintable(recorder.status().text));
        // Run 0 records 20 degrees at 0 s, run 1 records 21 at 1 s. Each recorder ends with its
        // turn of the loop, so the second one opens a finished store.
        recorder.record(kBoard, reading(0, run * 1000, 20.0 + run));
    }
    // Once the writer closed, the file holds everything: its log beside it is empty, kept with its index for
    // readers who may not create them.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files),
             (QStringList{"history.sqlite", "history.sqlite-shm", "history.sqlite-wal"}));
    QCOMPARE(QFileInfo(path + "-wal").size(), 0);
    QCOMPARE(allRows(path).size(), std::size_t(2));
}

void TestHistoryStore::retention() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // The ages count back from the real clock and not from kT0, because the recorder is told only
    // how many days to keep.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    {
        HistoryStore store;
        // Written through the store itself, which takes rows with any time; the recorder that
        // trims them is started only afterwards.
        QVERIFY(store.open(path, HistoryStore::Access::Write).ok());
        std::vector<HistoryRow> rows;
        for (qint64 age : {40 * day, 31 * day, 29 * day, day}) {
            HistoryRow r;
            r.msecs = now - age;
            r.board = kBoard;
            r.present = true;
            r.rom = QStringLiteral("10-4c4d55000800d9");
            // The temperature is the row's age in days, so the rows that stay name themselves:
            // with 30 days kept, 40 and 31 go, 29 and 1 stay.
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
    // Events are trimmed by the same limit as rows: the one 40 days old is gone, the one a day old
    // is left.
    QCOMPARE(store.events(0, now).size(), std::size_t(1));
}

void TestHistoryStore::badFiles_data() {
    QTest::addColumn<QString>("kind");
    // Passed as an int, so that QTest needs no metatype for the enum.
    QTest::addColumn<int>("problem");
    using P = HistoryStore::Problem;
    QTest::newRow("garbage") << "garbage" << int(P::NotAStore);
    // SQLite itself would take a file of no bytes as a new database. The store must not: a file
    // that is already there and is empty belongs to someone else.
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
    // Declared outside the branches, so that in the "locked" case it keeps the store open for
    // writing through the recorder's attempt and the checks after it.
    HistoryStore holder; // the other writer
    if (kind == "garbage") {
        QByteArray bytes;
        // A fixed pattern, the same at every run. It starts with a zero byte, so it cannot be
        // mistaken for an SQLite file, which starts with readable text.
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7919) >> 3));
        writeFile(path, bytes);
    } else if (kind == "empty") {
        writeFile(path, {});
    } else if (kind == "other") {
        // A sound database, even with a table of readings, but without the application_id that the
        // "newer" case sets.
        makeDatabase(path, "CREATE TABLE readings(t INTEGER); INSERT INTO readings VALUES(1);");
    } else if (kind == "newer") {
        makeDatabase(path, "PRAGMA application_id=1160861522; PRAGMA user_version=99; CREATE TABLE future(x);");
    } else if (kind == "readonly" || kind == "locked" || kind == "corrupt") {
        { HistoryRecorder().start(path, 0); }
        // The recorder above is a temporary and has stopped by now. The cases below need its
        // content in the file itself, not only in the log beside it.
        QVERIFY(QFileInfo(path).size() > 0);
        if (kind == "readonly")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (kind == "locked")
            QVERIFY(holder.open(path, HistoryStore::Access::Write).ok());
        if (kind == "corrupt") {
            // The header stays ours; every page after it is overwritten.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The first 100 bytes are SQLite's file header, which also holds application_id and
            // user_version. Keeping them makes the file still look like a store, so the damage
            // must be found in what follows. The size does not change.
            const QByteArray header = f.read(100);
            const qint64 size = f.size();
            f.seek(0);
            f.write(header + QByteArray(int(size - 100), '\x5a'));
        }
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("history.sqlite")));
    }
    // Taken after the file has been prepared and before the recorder sees it. The list of names
    // catches a -wal, -shm or journal that a refused start would leave behind; in the "locked"
    // case the holder's own files are already in it.
    const QByteArray before = fileHash(path);
    const auto mode = QFileInfo(path).permissions();
    const QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    HistoryRecorder recorder;
    const HistoryStore::Status status = recorder.start(path, 0);
    QCOMPARE(int(status.problem), problem);
    QVERIFY2(status.text.contains(path), qPrintable(status.text));
    QVERIFY(!recorder.recording());
    // After a refused start, record() and stop() may still be called and must change nothing,
    // which the comparisons below check.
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
    // The writer prints a reading only after it has started its recorder and handed the reading
    // over, so the first output means that the store is open.
    QVERIFY(writer.waitForReadyRead(10'000)); // its first reading
    // The last second before the kill is not checked, so about one and a half seconds of readings
    // are left to compare, at one every 5 ms or a little slower.
    QTest::qWait(2500);
    // Read before the signal is sent, so the second of grace is never counted from a time after
    // the writer's death.
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished());
    QStringList fed = QString::fromLatin1(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(fed.size() > 10);

    HistoryStore store;
    // Opened for writing first, as a restarted recorder would: this shows that the dead writer's
    // lock does not outlive it. It is closed again before the rows are read.
    QVERIFY2(store.open(path, HistoryStore::Access::Write).ok(), qPrintable(store.lastError().text));
    store.close();
    // Keyed by time, so that each printed line can be looked up by its milliseconds.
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
        // Each reading must have its own row, because the writer changes the temperature from one
        // to the next and none may be skipped as unchanged.
        QVERIFY2(kept.count(t) == 1,
                 qPrintable(QStringLiteral("reading at %1 ms before the kill is lost").arg(killedAt - t)));
        // Half degrees are exact both in binary and in the printed text, so nothing is lost on the
        // way through "%g".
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

void TestHistoryStore::lockHeldByAnother_data() {
    QTest::addColumn<QByteArray>("begin");
    QTest::newRow("BEGIN IMMEDIATE") << QByteArray("BEGIN IMMEDIATE");
    // In SQLite's write-ahead mode, which the -wal file shows the store to use, this locks just as
    // BEGIN IMMEDIATE does: writers wait, readers do not.
    QTest::newRow("BEGIN EXCLUSIVE") << QByteArray("BEGIN EXCLUSIVE");
}

// Another connection holds the store's write lock longer than the writer waits for it: the rows recorded
// meanwhile wait and all arrive once the lock is gone, in order; the writer says so once, and once that it records
// again.
void TestHistoryStore::lockHeldByAnother() {
    QFETCH(QByteArray, begin);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // Declared before the recorder and so destroyed after it, which keeps the messages of the
    // recorder's end in the count.
    HistoryMessages said;
    HistoryRecorder recorder;
    QVERIFY(recorder.start(path, 0).ok());
    recorder.record(kBoard, reading(0, 0, 20.0));
    // The first row must be in the file before the lock is taken, so that the rows held up are
    // exactly those recorded from here on.
    QTRY_COMPARE_WITH_TIMEOUT(allRows(path).size(), std::size_t(1), 20'000);

    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    // Lets this connection wait for a write the recorder may be in the middle of, instead of
    // failing at once with a busy error.
    sqlite3_busy_timeout(other, 20'000);
    QCOMPARE(sqlite3_exec(other, begin.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    recorder.record(kBoard, reading(0, 1000, 21.0));
    // Held until a write has given up waiting for it (2 s), and a little beyond.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.status().problem == HistoryStore::Problem::Locked, 30'000);
    // Locked is a passing state here: the problem is reported but recording goes on. In badFiles
    // the same problem at start() means that recording never begins.
    QVERIFY(recorder.recording());
    recorder.record(kBoard, reading(0, 2000, 22.0));
    QTest::qWait(700);
    // Handed over 700 ms after the one before, so the rows that wait do not come in one go and
    // their order is put to the test.
    recorder.record(kBoard, reading(0, 3000, 23.0));
    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    const QStringList all{"ch1 20", "ch1 21", "ch1 22", "ch1 23"};
    QTRY_COMPARE_WITH_TIMEOUT(temperatures(path), all, 30'000);
    // The rows can be seen in the file a moment before the recorder clears its status, hence a
    // wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.status().ok(), 10'000);
    QVERIFY(recorder.recording());
    recorder.record(kBoard, reading(0, 4000, 24.0));
    recorder.stop();
    QCOMPARE(temperatures(path), all + QStringList{"ch1 24"});
    // Exactly one message, however many attempts failed while the lock was held.
    QVERIFY2(said.count(QStringLiteral("held up")) == 1, qPrintable(said.all()));
    QVERIFY2(said.count(QStringLiteral("again")) == 1, qPrintable(said.all()));
}

void TestHistoryStore::newStoreMode_data() {
    QTest::addColumn<bool>("setgid");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    // In a plain folder the mode is 0600 whatever the umask, even one that takes nothing away. In
    // a set-group-ID folder the group may read as far as the umask lets it: 0640 less 027 stays
    // 0640, less 077 it becomes 0600.
    QTest::newRow("a plain folder, umask 022") << false << 022 << 0600;
    QTest::newRow("a plain folder, umask 000") << false << 0 << 0600;
    QTest::newRow("a set-group-ID folder, umask 027") << true << 027 << 0640;
    QTest::newRow("a set-group-ID folder, umask 077") << true << 077 << 0600;
}

// A new store, its -wal and its -shm are the owner's alone, unless the folder's group is set on purpose.
void TestHistoryStore::newStoreMode() {
    QFETCH(bool, setgid);
    QFETCH(int, umask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    if (setgid)
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 02700), 0);
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    // The umask belongs to the whole process, so it is put back right after start() and before any
    // check can leave the function. The :: is needed because the local variable hides the function
    // of the same name.
    const mode_t was = ::umask(mode_t(umask));
    HistoryRecorder recorder;
    const HistoryStore::Status status = recorder.start(path, 0);
    ::umask(was);
    QVERIFY(status.ok());
    // The recorder still runs here, so all three files are there to be looked at.
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        QCOMPARE(int(modeOf(file)), mode);
}

void TestHistoryStore::storeGoneWhileRecording_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("atPath");  // the rows at the path afterwards
    QTest::addColumn<QStringList>("movedTo"); // the rows of the file moved away
    QTest::addColumn<int>("problem");         // why recording stopped, or None
    using P = HistoryStore::Problem;
    // The rows recorded after the change. "ch1 20" was written before it and stays with the old
    // file, so it must not turn up at the path again.
    const QStringList after{"ch1 21", "ch1 22"};
    QTest::newRow("deleted") << "rm" << after << QStringList{} << int(P::None);
    QTest::newRow("deleted with its -wal and -shm") << "rm all" << after << QStringList{} << int(P::None);
    QTest::newRow("renamed away") << "mv" << after << QStringList{"ch1 20"} << int(P::None);
    // Rows come back by time: the other store's own row, at 0 s, stands before those of 1 s and 2
    // s that are added to it.
    QTest::newRow("replaced by another store")
        << "store" << (QStringList{"ch2 5"} + after) << QStringList{"ch1 20"} << int(P::None);
    QTest::newRow("replaced by another file") << "junk" << QStringList{} << QStringList{"ch1 20"} << int(P::NotAStore);
}

// The store's path stops naming the file being recorded: the file is finished, whole, wherever it went, and
// recording goes on in what the path names now (a new store when nothing is there); a file there that is no store
// stops the recording and is left as it is.
void TestHistoryStore::storeGoneWhileRecording() {
    QFETCH(QString, change);
    QFETCH(QStringList, atPath);
    QFETCH(QStringList, movedTo);
    QFETCH(int, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QString moved = dir.filePath(QStringLiteral("history.sqlite.1"));
    const QString other = dir.filePath(QStringLiteral("other"));
    if (change == "store") {
        HistoryRecorder another;
        QVERIFY(another.start(other, 0).ok());
        // This recorder ends with the block. As its log is then empty, renaming the main file
        // alone takes the whole store along.
        another.record(kBoard, reading(1, 0, 5.0));
    } else if (change == "junk") {
        writeFile(other, "my notes\n");
    }
    const QByteArray otherHash = fileHash(other);
    HistoryMessages said;
    HistoryRecorder recorder;
    QVERIFY(recorder.start(path, 0).ok());
    // An alarm that stands: a store begun anew starts with it.
    EventDetector detector;
    // The alarm goes to the recorder as an event only. The readings recorded below do not pass
    // through the detector, so no "alarm off" comes up and the alarm still stands when the file
    // changes.
    recorder.sensorEvents(detector.reading(BoardId{kBoard.device}, reading(0, 0, 20.0, 15, 10, true)));
    recorder.record(kBoard, reading(0, 0, 20.0));
    // Waits until the row is in the old file; otherwise it could be written after the change and
    // land in the new one.
    QTRY_COMPARE_WITH_TIMEOUT(temperatures(path), QStringList{"ch1 20"}, 20'000);

    if (change.startsWith("rm")) {
        QVERIFY(QFile::remove(path));
        if (change == "rm all")
            QVERIFY(QFile::remove(path + "-wal") && QFile::remove(path + "-shm"));
    } else {
        // A rename does not disturb a file that is open: the recorder's handle now leads to the
        // moved name, while -wal and -shm keep the old one.
        QCOMPARE(::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()), 0);
        if (change != "mv")
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    }
    recorder.record(kBoard, reading(0, 1000, 21.0));
    recorder.record(kBoard, reading(0, 2000, 22.0));
    // With a store to go on in, the rows at the path show that the recorder has moved over. With
    // junk there no rows will come, so the sign to wait for is that recording has stopped.
    if (problem == int(HistoryStore::Problem::None))
        QTRY_COMPARE_WITH_TIMEOUT(temperatures(path), atPath, 20'000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.recording(), 20'000);
    recorder.stop();
    QCOMPARE(int(recorder.status().problem), problem);
    QVERIFY2(said.count(QStringLiteral("deleted, moved away or replaced")) == 1, qPrintable(said.all()));
    const QStringList alarm{"alarm on ch1 10-000800554d4c"};
    if (change == "junk") {
        QCOMPARE(fileHash(path), otherHash);
    } else {
        QCOMPARE(temperatures(path), atPath);
        // The alarm stands in the new store too, though it was raised before the change: a history
        // begun in the middle of an alarm has to show it.
        QCOMPARE(eventsOf(path), alarm);
    }
    if (change != "rm" && change != "rm all") {
        // The file moved away is complete on its own: nothing of it is left in a log at the old path.
        QVERIFY(!QFile::exists(moved + "-wal"));
        QCOMPARE(integrity(moved), QStringLiteral("ok"));
        QCOMPARE(temperatures(moved), movedTo);
        QCOMPARE(eventsOf(moved), alarm);
    }
}

void TestHistoryStore::otherUserReads_data() {
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("writer");
    // Six rows, two ways of access by three states of the writer. The test compares these words
    // literally, so a changed word here needs the same change there.
    for (const char* access : {"group", "others"}) {
        for (const char* writer : {"running", "stopped", "stopped, no -wal or -shm"})
            QTest::addRow("%s may read, the writer %s", access, writer) << access << writer;
    }
}

// Another user who may read the store but not write its folder reads it, whether a writer runs or not. The store is
// readable by the group of a set-group-ID folder, or made readable by others by hand.
void TestHistoryStore::otherUserReads() {
    QFETCH(QString, access);
    QFETCH(QString, writer);
    // Only root may start a program under another user's ID and give the folder to another group.
    if (::geteuid() != 0)
        QSKIP("needs root to read as another user (setpriv)");
    const QString reader = QCoreApplication::applicationDirPath() + QStringLiteral("/history_reader");
    constexpr uid_t kNobody = 65534;
    QTemporaryDir dir;
    // QTemporaryDir makes a folder for its owner alone. Others now may enter and list it but not
    // write to it, so the reader cannot create a -wal or -shm there.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QByteArray folder = QFile::encodeName(dir.path());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QStringList files{path, path + "-wal", path + "-shm"};
    if (access == "group") {
        // The folder goes to the reader's group, and its set-group-ID bit hands that group on to
        // the files made in it. With 02750 others have no way in, so the reader gets through by
        // its group alone.
        QCOMPARE(::chown(folder.constData(), 0, kNobody), 0);
        QCOMPARE(::chmod(folder.constData(), 02750), 0);
    }
    // Leaves a store in a set-group-ID folder at 0640, readable by the group. In the plain folder
    // it is 0600 all the same, and the "others" case opens it up by hand below.
    const mode_t was = ::umask(027);
    // On the heap, so that the writer can be ended in the middle of the test; a null pointer later
    // means that no writer runs.
    auto recorder = std::make_unique<HistoryRecorder>();
    const bool started = recorder->start(path, 0).ok();
    ::umask(was);
    QVERIFY(started);
    if (access == "others") {
        for (const QString& file : files)
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    recorder->record(kBoard, reading(0, 0, 20.0));
    recorder->record(kBoard, reading(0, 1000, 21.0));
    QTRY_COMPARE_WITH_TIMEOUT(temperatures(path).size(), 2, 20'000);
    if (writer != "running")
        recorder.reset();
    if (writer == "stopped, no -wal or -shm") {
        // The hardest case for the reader: the log and its index are missing, and it may not
        // create them.
        QFile::remove(path + "-wal");
        QFile::remove(path + "-shm");
    }
    const QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QProcess run;
    // setpriv takes on the user and group and drops root's other groups, so nothing of root's
    // access is left over. That user must also be able to reach and run the reader program.
    run.start(QStringLiteral("setpriv"),
              {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
               QStringLiteral("--clear-groups"), reader, path});
    QVERIFY(run.waitForFinished(30'000));
    // The reader gives its reason on standard output, setpriv its own on standard error; both go
    // into the message of a failed check.
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError()).trimmed();
    QVERIFY2(run.exitCode() == 0, qPrintable(out));
    QCOMPARE(out, QStringLiteral("2 rows"));
    // Reading must leave the folder as it was: no file added and none removed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beside);
    if (recorder) {
        // A writer that goes on meanwhile is not held up by what the reader did.
        recorder->record(kBoard, reading(0, 2000, 22.0));
        recorder->stop();
        QCOMPARE(temperatures(path).size(), 3);
        QVERIFY(recorder->status().ok());
    }
}

// Runs without a display, but with the QCoreApplication that applicationDirPath(), the child
// processes and the timed waits rely on.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_historystore.moc"
