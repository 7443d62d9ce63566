// The history store: an SQLite file of readings and events, recognised by its application id and version, written
// by one writer at a time (an flock held while open) and read by anyone.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historystore.h"

#include "history/historylog.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace es1wr {

namespace {

constexpr char kMagic[] = "SQLite format 3"; // and its terminating zero: the first 16 bytes of every database
constexpr int kHeaderSize = 100;
constexpr int kUserVersionAt = 60;
constexpr int kApplicationIdAt = 68;

// A writer that finds the file busy for a moment (a reader's checkpoint) waits this long before it fails.
constexpr int kBusyMs = 2000;
// A writer about to start waits this long for readers that read the file under a shared flock (one read each).
constexpr std::chrono::milliseconds kReaderWait{2000};
// The write-ahead log is cut back to this when a checkpoint has emptied it, and to nothing when the writer closes.
constexpr int kLogSizeLimit = 4 << 20;

const char* const kSchema = R"(
CREATE TABLE boards(id INTEGER PRIMARY KEY, device TEXT NOT NULL, address INTEGER NOT NULL, UNIQUE(device, address));
CREATE TABLE sensors(id INTEGER PRIMARY KEY, rom TEXT NOT NULL UNIQUE);
-- One row per change of a channel, and one a minute while nothing changes; sensor NULL: no sensor on the line.
-- t: UTC milliseconds since 1970. celsius, alarm, th, tl: those of the sensor, when one is there.
CREATE TABLE readings(board INTEGER NOT NULL REFERENCES boards(id), channel INTEGER NOT NULL, t INTEGER NOT NULL,
    sensor INTEGER REFERENCES sensors(id), celsius REAL, alarm INTEGER, th INTEGER, tl INTEGER,
    PRIMARY KEY(board, channel, t)) WITHOUT ROWID;
CREATE TABLE events(t INTEGER NOT NULL, board INTEGER NOT NULL REFERENCES boards(id), channel INTEGER,
    kind TEXT NOT NULL, detail TEXT NOT NULL);
CREATE INDEX events_by_time ON events(t);
-- The readings as a person reads them, for the sqlite3 shell.
CREATE VIEW history AS SELECT strftime('%Y-%m-%dT%H:%M:%fZ', r.t / 1000.0, 'unixepoch') AS time, b.device,
    b.address, r.channel + 1 AS channel, s.rom, r.celsius, r.alarm, r.th, r.tl
    FROM readings r JOIN boards b ON b.id = r.board LEFT JOIN sensors s ON s.id = r.sensor;
)";

qint32 bigEndian32(const unsigned char* p) {
    return static_cast<qint32>((static_cast<quint32>(p[0]) << 24) | (static_cast<quint32>(p[1]) << 16) |
                               (static_cast<quint32>(p[2]) << 8) | static_cast<quint32>(p[3]));
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString boardKeyText(const BoardKey& b) {
    return b.device + u'\n' + QString::number(b.address);
}

// Closes a statement at the end of a scope.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

QString columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

HistoryStore::~HistoryStore() {
    close();
}

QString HistoryStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/es1wr/history.sqlite");
}

HistoryStore::Status HistoryStore::fail(Problem problem, const QString& why) {
    m_error = {problem, why};
    return m_error;
}

HistoryStore::Status HistoryStore::sqliteFailure(const QString& doing) {
    const int code = m_db ? sqlite3_errcode(m_db) : SQLITE_ERROR;
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    Problem problem = Problem::Failed;
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        problem = Problem::Corrupt;
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        problem = Problem::ReadOnly;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        problem = Problem::Locked;
        break;
    default:
        break;
    }
    const QString what = problem == Problem::Corrupt ? QStringLiteral("%1 is damaged (%2 failed: %3)")
                                                     : QStringLiteral("%1: %2 failed: %3");
    return fail(problem, what.arg(m_path, doing, message));
}

bool HistoryStore::exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* HistoryStore::prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

std::optional<HistoryStore::FileId> HistoryStore::fileId(const QByteArray& name) {
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

void HistoryStore::close() {
    if (m_db)
        sqlite3_close(m_db); // a writer's connection writes its log into the file and empties it, kept in place
    m_db = nullptr;
    endRead();
    // Only after SQLite let go of the file: closing any descriptor of it would drop SQLite's own locks.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    m_immutable = false;
    m_walId.reset();
    m_shmId.reset();
    m_boardIds.clear();
    m_sensorIds.clear();
    m_roms.clear();
}

HistoryStore::Status HistoryStore::open(const QString& path, Access access) {
    close();
    m_error = {};
    m_path = path;
    m_access = access;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(Problem::Failed, QStringLiteral("cannot use %1: %2").arg(path, systemError(errno)));
        if (access == Access::Read)
            return fail(Problem::Missing, QStringLiteral("%1 does not exist: nothing recorded yet").arg(path));
        const Status created = create(path);
        if (!created.ok())
            return created;
        if (::stat(name.constData(), &st) != 0)
            return fail(Problem::Failed, QStringLiteral("cannot use %1: %2").arg(path, systemError(errno)));
    }
    if (!S_ISREG(st.st_mode))
        return fail(Problem::NotAStore, QStringLiteral("%1 is not a history file (not a plain file)").arg(path));
    // A file nobody may write is left alone even by a user the system would let write it (root).
    if (access == Access::Write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return fail(Problem::ReadOnly, QStringLiteral("%1 is read-only").arg(path));

    // What the file is, from its first bytes alone, before SQLite may write anything into it or beside it.
    const int fd = ::open(name.constData(), (access == Access::Write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EROFS || error == EPERM)
            return fail(Problem::ReadOnly,
                        QStringLiteral("cannot %1 %2: %3")
                            .arg(access == Access::Write ? QStringLiteral("write") : QStringLiteral("read"), path,
                                 systemError(error)));
        return fail(Problem::Failed, QStringLiteral("cannot open %1: %2").arg(path, systemError(error)));
    }
    m_lockFd = fd;
    unsigned char header[kHeaderSize];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got == 0)
        return close(), fail(Problem::NotAStore, QStringLiteral("%1 is an empty file, not a history file").arg(path));
    if (got < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return close(), fail(Problem::NotAStore, QStringLiteral("%1 is not a history file").arg(path));
    const qint32 application = bigEndian32(header + kApplicationIdAt);
    const qint32 version = bigEndian32(header + kUserVersionAt);
    if (application != kApplicationId || version < 1)
        return close(),
               fail(Problem::NotAStore, QStringLiteral("%1 is another SQLite database, not a history file").arg(path));
    if (version > kVersion)
        return close(), fail(Problem::Newer, QStringLiteral("%1 was written by a newer es1wr (history version %2; "
                                                            "this one reads up to %3)")
                                                 .arg(path, QString::number(version), QString::number(kVersion)));
    if (access == Access::Write) {
        if (const Status locked = lockForWriting(fd); !locked.ok())
            return close(), locked;
        // The write-ahead log and its index go beside the file.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        if (::access(folder.constData(), W_OK) != 0)
            return close(),
                   fail(Problem::ReadOnly, QStringLiteral("cannot write beside %1: %2").arg(path, systemError(errno)));
    }
    const Status status = openExisting(access);
    if (!status.ok())
        close();
    return status;
}

HistoryStore::Status HistoryStore::lockForWriting(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kReaderWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return {};
        const int error = errno;
        if (error != EWOULDBLOCK)
            return fail(Problem::Failed, QStringLiteral("cannot lock %1: %2").arg(m_path, systemError(error)));
        // Held shared: readers, each for one read. Held exclusively: another writer.
        const bool readers = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (readers)
            ::flock(fd, LOCK_UN);
        if (!readers)
            return fail(Problem::Locked, QStringLiteral("%1 is being recorded by another program").arg(m_path));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(Problem::Locked, QStringLiteral("%1 is being read by other programs for too long").arg(m_path));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HistoryStore::Status HistoryStore::openSqlite(Access access, bool immutable) {
    QByteArray name = QFile::encodeName(m_path);
    int flags = (access == Access::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (immutable) {
        const QString absolute = QDir::cleanPath(QFileInfo(m_path).absoluteFilePath());
        name = "file:" + QUrl::toPercentEncoding(absolute, "/") + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    if (sqlite3_open_v2(name.constData(), &m_db, flags, nullptr) != SQLITE_OK)
        return sqliteFailure(QStringLiteral("opening"));
    if (access == Access::Write) {
        // Until the store is found good and set up, closing it writes nothing into it and removes nothing beside
        // it (a log left by a writer that was killed stays for whoever mends the file).
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        int persist = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_timeout(m_db, kBusyMs);
    // The schema is read before anything is written: a damaged file fails here, untouched.
    {
        Statement check{
            prepare("SELECT count(*) FROM sqlite_schema WHERE name IN ('boards','sensors','readings','events')")};
        if (!check || sqlite3_step(check.stmt) != SQLITE_ROW)
            return sqliteFailure(QStringLiteral("reading its tables"));
        if (sqlite3_column_int(check.stmt, 0) != 4)
            return fail(Problem::Corrupt, QStringLiteral("%1 lacks tables of a history file").arg(m_path));
    }
    return {};
}

HistoryStore::Status HistoryStore::openExisting(Access access) {
    const QByteArray name = QFile::encodeName(m_path);
    const bool hadWal = fileId(name + "-wal").has_value();
    const bool hadShm = fileId(name + "-shm").has_value();
    Status status = openSqlite(access, false);
    if (access == Access::Read) {
        // A reader who may not write the folder shares a writer's -wal and -shm when they are there (every writer
        // leaves them, SQLite reads them read-only). A store without them (left so by an older es1wr, or cleaned
        // up) is whole while no writer runs: it is read as it is, immutable, under a shared flock per read.
        const int code = m_db && !status.ok() ? sqlite3_errcode(m_db) & 0xff : SQLITE_OK;
        if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) {
            sqlite3_close(m_db);
            m_db = nullptr;
            if (::flock(m_lockFd, LOCK_SH | LOCK_NB) == 0) {
                m_readLocked = true;
                m_immutable = true;
                const Status immutable = openSqlite(access, true);
                endRead();
                if (immutable.ok())
                    return m_error = {}, immutable;
                m_immutable = false;
            }
        }
        return status;
    }
    // A store found wanting is left as it was: what this open made beside it goes too.
    const auto failed = [this, &name, hadWal, hadShm](const Status& why) {
        sqlite3_close(m_db);
        m_db = nullptr;
        if (!hadWal)
            ::unlink((name + "-wal").constData());
        if (!hadShm)
            ::unlink((name + "-shm").constData());
        return why;
    };
    if (!status.ok())
        return failed(status);
    // WAL: readers never wait for the writer. FULL: every commit reaches the disk before the next, so a power
    // cut loses at most the last commit interval (NORMAL would leave it to the page cache, half a minute);
    // with a commit at most every half second and rows mostly a minute apart, that is a few syncs a minute.
    const QByteArray limit = QByteArray("PRAGMA journal_size_limit=") + QByteArray::number(kLogSizeLimit);
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("PRAGMA foreign_keys=ON") ||
        !exec(limit.constData()))
        return failed(sqliteFailure(QStringLiteral("setting it up")));
    // From now on closing writes the log into the file and empties it. The log and its index stay (PERSIST_WAL):
    // readers who may not create them in the folder need them there.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    m_walId = fileId(name + "-wal");
    m_shmId = fileId(name + "-shm");
    return {};
}

bool HistoryStore::stillAtPath() const {
    if (m_lockFd < 0)
        return false;
    struct stat open {};
    struct stat named {};
    if (::fstat(m_lockFd, &open) != 0)
        return true; // nothing to tell
    if (::stat(QFile::encodeName(m_path).constData(), &named) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool HistoryStore::letGo() {
    if (!m_db)
        return true;
    // The whole log into the file and the log emptied: the file, wherever it is now, is complete on its own.
    if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        sqliteFailure(QStringLiteral("writing its log into it"));
        return false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    const auto wal = m_walId;
    const auto shm = m_shmId;
    close(); // the log is kept (see openExisting): closing removes nothing by name
    // The old log and index at the path would be taken for a new store's own there: gone, if they are still ours.
    if (wal && fileId(name + "-wal") == wal)
        ::unlink((name + "-wal").constData());
    if (shm && fileId(name + "-shm") == shm)
        ::unlink((name + "-shm").constData());
    return true;
}

bool HistoryStore::beginRead() {
    if (!m_db)
        return false;
    if (!m_immutable)
        return true;
    sqlite3_close(m_db); // opened afresh: an immutable connection never looks for changes made since
    m_db = nullptr;
    if (::flock(m_lockFd, LOCK_SH | LOCK_NB) != 0) {
        // A writer started: its -wal and -shm are there to share.
        m_immutable = false;
        if (openSqlite(Access::Read, false).ok())
            return true;
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    m_readLocked = true;
    if (openSqlite(Access::Read, true).ok())
        return true;
    sqlite3_close(m_db);
    m_db = nullptr;
    endRead();
    return false;
}

void HistoryStore::endRead() {
    if (m_readLocked && m_lockFd >= 0)
        ::flock(m_lockFd, LOCK_UN);
    m_readLocked = false;
}

HistoryStore::Status HistoryStore::create(const QString& path) {
    // Built whole under a name of its own, then linked to its name: the file appears complete or not at all, and
    // link() never replaces a file that appeared meanwhile.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(Problem::Failed, QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    const QString building = path + QStringLiteral(".new-%1").arg(::getpid());
    const QByteArray buildingName = QFile::encodeName(building);
    // The owner's alone: whoever may read the -shm file may also hold its locks. A folder given a group of its own
    // (the set-group-ID bit) shares the store with that group, for reading, as far as the umask lets it.
    struct stat folder {};
    const bool shared =
        ::stat(QFile::encodeName(info.absolutePath()).constData(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0;
    const int fd = ::open(buildingName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, shared ? 0640 : 0600);
    if (fd < 0) {
        const int error = errno;
        return fail(error == EACCES || error == EROFS ? Problem::ReadOnly : Problem::Failed,
                    QStringLiteral("cannot create %1: %2").arg(path, systemError(error)));
    }
    ::close(fd);
    const QString target = m_path;
    m_path = building;
    bool built = sqlite3_open_v2(buildingName.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    const QByteArray pragmas = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2;")
                                   .arg(kApplicationId)
                                   .arg(kVersion)
                                   .toLatin1();
    built = built && exec("BEGIN") && exec(pragmas.constData()) && exec(kSchema) && exec("COMMIT") &&
            exec("PRAGMA journal_mode=WAL");
    Status status;
    if (!built)
        status = sqliteFailure(QStringLiteral("creating it"));
    sqlite3_close(m_db);
    m_db = nullptr;
    m_path = target;
    if (built && ::link(buildingName.constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST) {
        // A file system without hard links: a rename that refuses to replace does the same.
        if (::renameat2(AT_FDCWD, buildingName.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                        RENAME_NOREPLACE) != 0 &&
            errno != EEXIST)
            status = fail(Problem::Failed, QStringLiteral("cannot create %1: %2").arg(path, systemError(errno)));
    }
    ::unlink(buildingName.constData());
    ::unlink((buildingName + "-wal").constData());
    ::unlink((buildingName + "-shm").constData());
    return status;
}

std::optional<qint64> HistoryStore::boardId(const BoardKey& board, bool add) {
    const QString key = boardKeyText(board);
    if (const auto it = m_boardIds.constFind(key); it != m_boardIds.constEnd())
        return *it;
    if (add) {
        Statement insert{prepare("INSERT OR IGNORE INTO boards(device, address) VALUES(?, ?)")};
        if (!insert)
            return std::nullopt;
        bindText(insert.stmt, 1, board.device);
        sqlite3_bind_int(insert.stmt, 2, board.address);
        if (sqlite3_step(insert.stmt) != SQLITE_DONE)
            return std::nullopt;
    }
    Statement select{prepare("SELECT id FROM boards WHERE device = ? AND address = ?")};
    if (!select)
        return std::nullopt;
    bindText(select.stmt, 1, board.device);
    sqlite3_bind_int(select.stmt, 2, board.address);
    if (sqlite3_step(select.stmt) != SQLITE_ROW)
        return std::nullopt;
    const qint64 id = sqlite3_column_int64(select.stmt, 0);
    m_boardIds.insert(key, id);
    return id;
}

// The ROM codes by id, read once per new id: a reading shares its sensor's text instead of decoding its own.
QString HistoryStore::romOf(qint64 id) {
    if (const auto it = m_roms.constFind(id); it != m_roms.constEnd())
        return *it;
    Statement select{prepare("SELECT id, rom FROM sensors")};
    while (select && sqlite3_step(select.stmt) == SQLITE_ROW)
        m_roms.insert(sqlite3_column_int64(select.stmt, 0), columnText(select.stmt, 1));
    return m_roms.value(id);
}

std::optional<qint64> HistoryStore::sensorId(const QString& rom) {
    if (const auto it = m_sensorIds.constFind(rom); it != m_sensorIds.constEnd())
        return *it;
    Statement insert{prepare("INSERT OR IGNORE INTO sensors(rom) VALUES(?)")};
    Statement select{prepare("SELECT id FROM sensors WHERE rom = ?")};
    if (!insert || !select)
        return std::nullopt;
    bindText(insert.stmt, 1, rom);
    bindText(select.stmt, 1, rom);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE || sqlite3_step(select.stmt) != SQLITE_ROW)
        return std::nullopt;
    const qint64 id = sqlite3_column_int64(select.stmt, 0);
    m_sensorIds.insert(rom, id);
    return id;
}

bool HistoryStore::write(const std::vector<HistoryRow>& rows, const std::vector<HistoryEvent>& events) {
    if (!m_db || m_access != Access::Write) {
        fail(Problem::Failed, QStringLiteral("%1 is not open for writing").arg(m_path));
        return false;
    }
    if (rows.empty() && events.empty())
        return true;
    if (!exec("BEGIN IMMEDIATE")) {
        sqliteFailure(QStringLiteral("starting a transaction"));
        return false;
    }
    const auto rollback = [this](const QString& doing) {
        sqliteFailure(doing);
        exec("ROLLBACK");
        // The ids of a rolled-back transaction are gone with it.
        m_boardIds.clear();
        m_sensorIds.clear();
        return false;
    };
    {
        Statement insert{prepare("INSERT OR REPLACE INTO readings(board, channel, t, sensor, celsius, alarm, th, tl) "
                                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")};
        if (!insert)
            return rollback(QStringLiteral("writing readings"));
        for (const HistoryRow& row : rows) {
            const auto board = boardId(row.board, true);
            const auto sensor = row.present ? sensorId(row.rom) : std::optional<qint64>(0);
            if (!board || !sensor)
                return rollback(QStringLiteral("writing readings"));
            sqlite3_reset(insert.stmt);
            sqlite3_bind_int64(insert.stmt, 1, *board);
            sqlite3_bind_int(insert.stmt, 2, row.channel);
            sqlite3_bind_int64(insert.stmt, 3, row.msecs);
            if (row.present) {
                sqlite3_bind_int64(insert.stmt, 4, *sensor);
                sqlite3_bind_double(insert.stmt, 5, row.celsius);
                sqlite3_bind_int(insert.stmt, 6, row.alarm ? 1 : 0);
                sqlite3_bind_int(insert.stmt, 7, row.th);
                sqlite3_bind_int(insert.stmt, 8, row.tl);
            } else {
                for (int i = 4; i <= 8; ++i)
                    sqlite3_bind_null(insert.stmt, i);
            }
            if (sqlite3_step(insert.stmt) != SQLITE_DONE)
                return rollback(QStringLiteral("writing readings"));
        }
    }
    {
        Statement insert{prepare("INSERT INTO events(t, board, channel, kind, detail) VALUES(?, ?, ?, ?, ?)")};
        if (!insert)
            return rollback(QStringLiteral("writing events"));
        for (const HistoryEvent& event : events) {
            const auto board = boardId(event.board, true);
            if (!board)
                return rollback(QStringLiteral("writing events"));
            sqlite3_reset(insert.stmt);
            sqlite3_bind_int64(insert.stmt, 1, event.msecs);
            sqlite3_bind_int64(insert.stmt, 2, *board);
            if (event.channel)
                sqlite3_bind_int(insert.stmt, 3, *event.channel);
            else
                sqlite3_bind_null(insert.stmt, 3);
            bindText(insert.stmt, 4, HistoryEvent::kindName(event.kind));
            bindText(insert.stmt, 5, event.detail);
            if (sqlite3_step(insert.stmt) != SQLITE_DONE)
                return rollback(QStringLiteral("writing events"));
        }
    }
    if (!exec("COMMIT"))
        return rollback(QStringLiteral("committing"));
    return true;
}

bool HistoryStore::trim(qint64 beforeMsecs) {
    if (!m_db || m_access != Access::Write)
        return false;
    // Per board and channel, so that each delete walks its own stretch of the table's key.
    std::vector<qint64> ids;
    {
        Statement boards{prepare("SELECT id FROM boards")};
        if (!boards)
            return sqliteFailure(QStringLiteral("trimming")), false;
        while (sqlite3_step(boards.stmt) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(boards.stmt, 0));
    }
    if (!exec("BEGIN IMMEDIATE"))
        return sqliteFailure(QStringLiteral("trimming")), false;
    Statement rows{prepare("DELETE FROM readings WHERE board = ? AND channel = ? AND t < ?")};
    Statement events{prepare("DELETE FROM events WHERE t < ?")};
    bool done = rows && events;
    for (qint64 id : ids) {
        for (int channel = 0; channel < 2 && done; ++channel) {
            sqlite3_reset(rows.stmt);
            sqlite3_bind_int64(rows.stmt, 1, id);
            sqlite3_bind_int(rows.stmt, 2, channel);
            sqlite3_bind_int64(rows.stmt, 3, beforeMsecs);
            done = sqlite3_step(rows.stmt) == SQLITE_DONE;
        }
    }
    if (done) {
        sqlite3_bind_int64(events.stmt, 1, beforeMsecs);
        done = sqlite3_step(events.stmt) == SQLITE_DONE;
    }
    if (!done || !exec("COMMIT")) {
        sqliteFailure(QStringLiteral("trimming"));
        exec("ROLLBACK");
        return false;
    }
    return true;
}

bool HistoryStore::readQuery(sqlite3_stmt* stmt, const std::function<bool(const HistoryRow&)>& visit, bool withBoard,
                             const BoardKey& board, int channel) {
    HistoryRow row;
    row.board = board;
    row.channel = channel;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        row.msecs = sqlite3_column_int64(stmt, 0);
        row.present = sqlite3_column_type(stmt, 1) != SQLITE_NULL;
        row.rom = row.present ? romOf(sqlite3_column_int64(stmt, 1)) : QString();
        row.celsius = sqlite3_column_double(stmt, 2);
        row.alarm = sqlite3_column_int(stmt, 3) != 0;
        row.th = sqlite3_column_int(stmt, 4);
        row.tl = sqlite3_column_int(stmt, 5);
        if (withBoard) {
            row.board.device = columnText(stmt, 6);
            row.board.address = sqlite3_column_int(stmt, 7);
            row.channel = sqlite3_column_int(stmt, 8);
        }
        if (!visit(row))
            return true;
    }
    if (step != SQLITE_DONE) {
        sqliteFailure(QStringLiteral("reading"));
        return false;
    }
    return true;
}

bool HistoryStore::readRows(const BoardKey& board, int channel, qint64 from, qint64 to,
                            const std::function<bool(const HistoryRow&)>& visit) {
    if (!beginRead())
        return false;
    const auto reading = qScopeGuard([this] { endRead(); });
    const auto id = boardId(board, false);
    if (!id)
        return true; // a board the store never saw: no rows
    Statement select{prepare("SELECT t, sensor, celsius, alarm, th, tl FROM readings "
                             "WHERE board = ? AND channel = ? AND t >= ? AND t < ? ORDER BY t")};
    if (!select)
        return sqliteFailure(QStringLiteral("reading")), false;
    sqlite3_bind_int64(select.stmt, 1, *id);
    sqlite3_bind_int(select.stmt, 2, channel);
    sqlite3_bind_int64(select.stmt, 3, from);
    sqlite3_bind_int64(select.stmt, 4, to);
    return readQuery(select.stmt, visit, false, board, channel);
}

bool HistoryStore::readAllRows(qint64 from, qint64 to, const std::function<bool(const HistoryRow&)>& visit) {
    if (!beginRead())
        return false;
    const auto reading = qScopeGuard([this] { endRead(); });
    Statement select{prepare("SELECT r.t, r.sensor, r.celsius, r.alarm, r.th, r.tl, b.device, b.address, r.channel "
                             "FROM readings r JOIN boards b ON b.id = r.board "
                             "WHERE r.t >= ? AND r.t < ? ORDER BY r.t, b.device, b.address, r.channel")};
    if (!select)
        return sqliteFailure(QStringLiteral("reading")), false;
    sqlite3_bind_int64(select.stmt, 1, from);
    sqlite3_bind_int64(select.stmt, 2, to);
    return readQuery(select.stmt, visit, true, {}, 0);
}

std::optional<HistoryRow> HistoryStore::rowBefore(const BoardKey& board, int channel, qint64 msecs) {
    if (!beginRead())
        return std::nullopt;
    const auto reading = qScopeGuard([this] { endRead(); });
    const auto id = boardId(board, false);
    if (!id)
        return std::nullopt;
    Statement select{prepare("SELECT t, sensor, celsius, alarm, th, tl FROM readings "
                             "WHERE board = ? AND channel = ? AND t < ? ORDER BY t DESC LIMIT 1")};
    if (!select)
        return std::nullopt;
    sqlite3_bind_int64(select.stmt, 1, *id);
    sqlite3_bind_int(select.stmt, 2, channel);
    sqlite3_bind_int64(select.stmt, 3, msecs);
    std::optional<HistoryRow> found;
    readQuery(
        select.stmt, [&found](const HistoryRow& r) { return found = r, false; }, false, board, channel);
    return found;
}

std::optional<qint64> HistoryStore::firstRowTime(const BoardKey& board, int channel) {
    if (!beginRead())
        return std::nullopt;
    const auto reading = qScopeGuard([this] { endRead(); });
    const auto id = boardId(board, false);
    if (!id)
        return std::nullopt;
    Statement select{prepare("SELECT min(t) FROM readings WHERE board = ? AND channel = ?")};
    if (!select)
        return std::nullopt;
    sqlite3_bind_int64(select.stmt, 1, *id);
    sqlite3_bind_int(select.stmt, 2, channel);
    if (sqlite3_step(select.stmt) != SQLITE_ROW || sqlite3_column_type(select.stmt, 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(select.stmt, 0);
}

std::vector<HistoryEvent> HistoryStore::events(qint64 from, qint64 to) {
    std::vector<HistoryEvent> found;
    if (!beginRead())
        return found;
    const auto reading = qScopeGuard([this] { endRead(); });
    Statement select{prepare("SELECT e.t, b.device, b.address, e.channel, e.kind, e.detail FROM events e "
                             "JOIN boards b ON b.id = e.board WHERE e.t >= ? AND e.t < ? ORDER BY e.t")};
    if (!select) {
        sqliteFailure(QStringLiteral("reading events"));
        return found;
    }
    sqlite3_bind_int64(select.stmt, 1, from);
    sqlite3_bind_int64(select.stmt, 2, to);
    while (sqlite3_step(select.stmt) == SQLITE_ROW) {
        const auto kind = HistoryEvent::kindOf(columnText(select.stmt, 4));
        if (!kind)
            continue; // a kind of a later version
        HistoryEvent e;
        e.msecs = sqlite3_column_int64(select.stmt, 0);
        e.board = {columnText(select.stmt, 1), sqlite3_column_int(select.stmt, 2)};
        if (sqlite3_column_type(select.stmt, 3) != SQLITE_NULL)
            e.channel = sqlite3_column_int(select.stmt, 3);
        e.kind = *kind;
        e.detail = columnText(select.stmt, 5);
        found.push_back(e);
    }
    return found;
}

std::vector<BoardKey> HistoryStore::boards() {
    std::vector<BoardKey> found;
    if (!beginRead())
        return found;
    const auto reading = qScopeGuard([this] { endRead(); });
    Statement select{prepare("SELECT device, address FROM boards ORDER BY id")};
    while (select && sqlite3_step(select.stmt) == SQLITE_ROW)
        found.push_back({columnText(select.stmt, 0), sqlite3_column_int(select.stmt, 1)});
    return found;
}

} // namespace es1wr
