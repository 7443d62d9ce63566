// Where the names come from: the names files, read again when one of them changes, for any thread to look up.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/sensornames.h"

#include <QDateTime>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace es1wr {

class NamesSource {
public:
    // How often current() looks whether a file changed.
    static constexpr std::chrono::seconds kCheckInterval{2};

    // The names of these files, a later one's over an earlier one's; names are written into the last one. The
    // files are read at once; what is wrong in them goes to the log.
    explicit NamesSource(const QStringList& paths, std::chrono::milliseconds checkInterval = kCheckInterval);
    // The window's and a watch's default: the system's file, then the user's.
    static QStringList defaultPaths() { return {SensorNames::systemPath(), SensorNames::userPath()}; }

    // The names now; a file that changed since the last look (at most one look an interval) is read again. From any
    // thread: a caller keeps the names it got as long as it likes.
    std::shared_ptr<const SensorNames> current();
    // Reads the files again now; true when the names changed.
    bool reload();
    // What was wrong in the files when they were last read ("PATH:LINE: what").
    QStringList problems() const;
    const QStringList& paths() const { return m_paths; }
    // The file a name given from here goes into.
    QString writablePath() const { return m_paths.isEmpty() ? SensorNames::userPath() : m_paths.last(); }
    // Names the sensor in the writable file (an empty name takes its name out) and reads the files again.
    bool nameSensor(const RomCode& rom, const QString& name, QString* why);

private:
    struct Stamp {
        bool exists = false;
        QDateTime modified;
        qint64 size = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::vector<Stamp> stamps() const;
    bool reloadLocked();

    const QStringList m_paths;
    const std::chrono::milliseconds m_checkInterval;
    mutable std::mutex m_mutex;
    std::shared_ptr<const SensorNames> m_names;
    std::vector<Stamp> m_stamps;
    QStringList m_problems;
    std::chrono::steady_clock::time_point m_checked;
};

} // namespace es1wr
