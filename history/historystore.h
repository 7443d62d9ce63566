// The history store: an SQLite file of readings and events, recognised by its application id and version, written
// by one writer at a time (an flock held while open) and read by anyone.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyrecord.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace es1wr {

class HistoryStore {
public:
    // "E1WR" in the file header: what tells our file from any other SQLite database.
    static constexpr int32_t kApplicationId = 0x45315752;
    // The layout of the tables; a file of a higher version is left alone.
    static constexpr int32_t kVersion = 1;

    enum class Access { Write, Read };
    enum class Problem {
        None,
        Missing,   // reading a file that does not exist
        NotAStore, // not a history store: another file, another SQLite database, an empty file
        Newer,     // a store of a newer version of the program
        Locked,    // another writer has it open
        ReadOnly,  // the file or its folder cannot be written
        Corrupt,   // our header, but the database is damaged
        Failed,    // anything else the system or SQLite refused (disk full, no folder, ...)
    };
    struct Status {
        Problem problem = Problem::None;
        QString text; // what is wrong, in words, naming the file
        bool ok() const { return problem == Problem::None; }
    };

    HistoryStore() = default;
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Where the window and es1wr-cli keep the history: $XDG_DATA_HOME/es1wr/history.sqlite.
    static QString defaultPath();

    // Opens a store. Writing creates a missing file (and its folder), mode 0600, or 0640 less the umask in a
    // folder with the set-group-ID bit; any file that is not a store of this version or older, or that another
    // writer holds, is left exactly as it is. A writer leaves the store's -wal (empty) and -shm files beside it
    // when it closes, so that users who may read the store but not write its folder can read it.
    Status open(const QString& path, Access access);
    void close();
    // Whether the path still names the open file: false once it was deleted, renamed away or replaced.
    bool stillAtPath() const;
    // Closes a writer's store that is no longer at its path: what its log holds goes into the file first, and
    // its -wal and -shm files go from the path, which may soon name a new store; anything else there now is left
    // alone. False, the store still open, when a reader keeps the log busy: try again later.
    bool letGo();
    bool isOpen() const { return m_db != nullptr; }
    const QString& path() const { return m_path; }
    // The last failure of a write or a read.
    const Status& lastError() const { return m_error; }

    // Writing: rows and events in one transaction.
    bool write(const std::vector<HistoryRow>& rows, const std::vector<HistoryEvent>& events);
    // Deletes rows and events older than the time; false on a failure.
    bool trim(qint64 beforeMsecs);

    // Reading. Rows of one board's channel with from <= time < to, oldest first; visit returns false to stop.
    bool readRows(const BoardKey& board, int channel, qint64 from, qint64 to,
                  const std::function<bool(const HistoryRow&)>& visit);
    // Every board's rows with from <= time < to, oldest first.
    bool readAllRows(qint64 from, qint64 to, const std::function<bool(const HistoryRow&)>& visit);
    // The last row of a channel before the time, if any.
    std::optional<HistoryRow> rowBefore(const BoardKey& board, int channel, qint64 msecs);
    std::vector<HistoryEvent> events(qint64 from, qint64 to);
    // The boards with rows, and the time of their oldest row (for the "all" range).
    std::vector<BoardKey> boards();
    std::optional<qint64> firstRowTime(const BoardKey& board, int channel);

private:
    struct FileId {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileId&) const = default;
    };
    static std::optional<FileId> fileId(const QByteArray& name);
    Status fail(Problem problem, const QString& why);
    Status lockForWriting(int fd);
    Status openSqlite(Access access, bool immutable);
    bool beginRead();
    void endRead();
    Status sqliteFailure(const QString& doing);
    Status create(const QString& path);
    Status openExisting(Access access);
    bool exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    std::optional<qint64> boardId(const BoardKey& board, bool add);
    std::optional<qint64> sensorId(const QString& rom);
    QString romOf(qint64 id);
    bool readQuery(sqlite3_stmt* stmt, const std::function<bool(const HistoryRow&)>& visit, bool withBoard,
                   const BoardKey& board, int channel);

    QString m_path;
    Access m_access = Access::Read;
    sqlite3* m_db = nullptr;
    int m_lockFd = -1;
    // A reader without a writer's -wal and -shm to share reads the file as it is, under a shared flock that
    // keeps a writer from starting meanwhile, and opens it afresh for every read.
    bool m_immutable = false;
    bool m_readLocked = false;
    std::optional<FileId> m_walId; // a writer's -wal and -shm files, as it opened them
    std::optional<FileId> m_shmId;
    Status m_error;
    QHash<QString, qint64> m_boardIds; // "device\naddress"
    QHash<QString, qint64> m_sensorIds;
    QHash<qint64, QString> m_roms;
};

} // namespace es1wr
