// Where the names come from: the names files, read again off the callers' threads when one of them changes, for
// any thread to look up.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/sensornames.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace es1wr {

class NamesSource {
public:
    // How often a thread of its own looks whether a file changed.
    static constexpr std::chrono::seconds kCheckInterval{2};
    // The problems of the files are logged as their count and this many of them.
    static constexpr qsizetype kShownProblems = 5;

    // The names of these files, a later one's over an earlier one's; names are written into the last one. The
    // files are read at once; what is wrong in them goes to the log.
    explicit NamesSource(const QStringList& paths, std::chrono::milliseconds checkInterval = kCheckInterval);
    ~NamesSource();
    NamesSource(const NamesSource&) = delete;
    NamesSource& operator=(const NamesSource&) = delete;
    // The window's and a watch's default: the system's file, then the user's.
    static QStringList defaultPaths() { return {SensorNames::systemPath(), SensorNames::userPath()}; }

    // The names now, never read here (a poll cycle calls it): a file that changed is read by the source's own
    // thread and its names swapped in. From any thread: a caller keeps the names it got as long as it likes.
    std::shared_ptr<const SensorNames> current() const;
    // Reads the files again now; true when the names changed.
    bool reload();
    // What was wrong in the files when they were last read ("PATH:LINE: what"): the first kShownProblems, and
    // how many in all.
    QStringList problems() const;
    qsizetype problemCount() const;
    const QStringList& paths() const { return m_paths; }
    // The file a name given from here goes into.
    QString writablePath() const { return m_paths.isEmpty() ? SensorNames::userPath() : m_paths.last(); }
    // Names the sensor in the writable file (an empty name takes its name out) and reads the files again.
    bool nameSensor(const RomCode& rom, const QString& name, QString* why);

private:
    // What tells a file's change: a file replaced by another of the same size and time has another inode, one
    // written in place a new change time.
    struct Stamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // ns
        qint64 changed = 0;  // ns
        bool operator==(const Stamp&) const = default;
    };
    // A file as last read: its stamp and text (kept while it is gone: its names stay).
    struct File {
        Stamp stamp;
        std::optional<QByteArray> text;
        bool toldGone = false;
    };
    static Stamp stampOf(const QString& path);
    bool changedOnDisk() const;
    // Reads what changed and swaps the names in; under m_reading.
    bool reloadReading();
    void watch();

    const QStringList m_paths;
    const std::chrono::milliseconds m_checkInterval;
    mutable std::mutex m_reading; // one reader of the files at a time; m_files is its
    std::vector<File> m_files;
    mutable std::mutex m_mutex; // guards the names and problems below, held only to copy or swap them
    std::shared_ptr<const SensorNames> m_names;
    QStringList m_problems;
    qsizetype m_problemCount = 0;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
};

} // namespace es1wr
