// Where the names come from: the names files, read again off the callers' threads when one of them changes, for
// any thread to look up.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/namessource.h"

#include "monitor/monitorlog.h"
#include "monitor/outsidetext.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>

namespace es1wr {

namespace {
// A folder without the changes a file makes (a tight loop of a test) is still looked at no faster than this.
constexpr std::chrono::milliseconds kFastestCheck{10};
} // namespace

// Each path has its entry in m_files at the same index. The first reading finishes before the
// thread starts, so current() has a set of names to return from the moment the object exists.
NamesSource::NamesSource(const QStringList& paths, std::chrono::milliseconds checkInterval)
    : m_paths(paths), m_checkInterval(std::max(checkInterval, kFastestCheck)), m_files(size_t(paths.size())) {
    {
        std::lock_guard lock(m_reading);
        reloadReading();
    }
    m_watcher = std::thread([this] { watch(); });
}

// The flag is set under m_mutex so that the watcher cannot miss it between testing it and going to
// sleep. The join waits for a reading in progress, as the thread uses the members until it
// returns.
NamesSource::~NamesSource() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

// A file that cannot be examined gets the default stamp, so one that stays missing compares equal
// at each check and causes no new reading.
NamesSource::Stamp NamesSource::stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return Stamp{true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// Compares with the stamps of the last reading, so the caller must hold m_reading. A file that
// appears or vanishes counts as changed too.
bool NamesSource::changedOnDisk() const {
    for (qsizetype i = 0; i < m_paths.size(); ++i)
        if (stampOf(m_paths[i]) != m_files[size_t(i)].stamp)
            return true;
    return false;
}

void NamesSource::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, m_checkInterval, [this] { return m_stopping; });
        if (m_stopping)
            return;
        // reloadReading takes m_mutex itself, and a std::mutex must not be locked twice by one
        // thread. Letting go here also keeps the lock order, m_reading before m_mutex, and lets
        // current() answer during the reading.
        lock.unlock();
        {
            std::lock_guard reading(m_reading);
            if (changedOnDisk() && reloadReading())
                qCInfo(lcMonitor).noquote() << QStringLiteral("names read again from %1")
                                                   .arg(OutsideText::printable(m_paths.join(QStringLiteral(", "))));
        }
        lock.lock();
    }
}

// Builds a complete new set from the files in path order and publishes it in one step. Files that
// exist are read again even if their stamp is unchanged; a missing one contributes the text kept
// from before.
bool NamesSource::reloadReading() {
    SensorNames names;
    QStringList shown;
    qsizetype count = 0;
    const auto problem = [&](const QString& text) {
        if (count++ < kShownProblems)
            shown << text;
    };
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        const QString& path = m_paths[i];
        File& file = m_files[size_t(i)];
        // The stamp is taken before the text is read: a write that falls in between leaves an
        // older stamp behind, and the next check reads the file again.
        const Stamp stamp = stampOf(path);
        if (!stamp.exists) {
            // Gone while running (moved away by an editor, deleted by mistake): its names stay until it is back.
            if (file.text && !file.toldGone) {
                file.toldGone = true;
                qCWarning(lcMonitor).noquote()
                    << QStringLiteral("names: %1 is gone: the names read from it stay until it is back")
                           .arg(OutsideText::printable(path));
            }
            file.stamp = stamp;
        } else {
            file.stamp = stamp;
            file.toldGone = false;
            QString why;
            // A failed read clears the kept text, so unlike a missing file an unreadable one loses
            // its names.
            file.text = SensorNames::readFile(path, &why);
            if (!file.text)
                problem(QStringLiteral("%1: %2").arg(path, why));
        }
        if (!file.text)
            continue;
        QList<SensorNames::Problem> found;
        names.add(SensorNames::parse(*file.text, &found));
        for (qsizetype j = 0; j < found.size(); ++j) {
            if (count >= kShownProblems) { // the others are counted, not spelt out
                // With 12 wrong lines in the only file, the sixth finds count at 5 and adds the
                // remaining 7, giving 12 in all.
                count += found.size() - j;
                break;
            }
            problem(QStringLiteral("%1:%2: %3").arg(path, QString::number(found[j].line), found[j].text));
        }
    }
    auto fresh = std::make_shared<const SensorNames>(std::move(names));
    QStringList before;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        before = m_problems;
        const bool sameProblems = m_problemCount == count && m_problems == shown;
        m_problems = shown;
        m_problemCount = count;
        // An equal set is not swapped in, so the result tells of changed names, not merely of a
        // changed file.
        changed = !m_names || !(*m_names == *fresh);
        if (changed)
            m_names = fresh;
        if (sameProblems)
            return changed;
    }
    // Told when they change: a count and the first few, however many lines are wrong; a few, each once.
    if (count > kShownProblems) {
        qCWarning(lcMonitor).noquote() << QStringLiteral("names: %1 lines of the names files are wrong; the first %2:")
                                              .arg(count)
                                              .arg(shown.size());
        for (const QString& p : shown)
            qCWarning(lcMonitor).noquote() << QStringLiteral("names: ") + OutsideText::printable(p);
    } else {
        for (const QString& p : shown)
            if (!before.contains(p))
                qCWarning(lcMonitor).noquote() << QStringLiteral("names: ") + OutsideText::printable(p);
    }
    return changed;
}

// The pointer is copied under the lock; the set behind it is const and is replaced, not altered,
// by a later reading.
std::shared_ptr<const SensorNames> NamesSource::current() const {
    std::lock_guard lock(m_mutex);
    return m_names;
}

bool NamesSource::reload() {
    std::lock_guard lock(m_reading);
    return reloadReading();
}

QStringList NamesSource::problems() const {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

qsizetype NamesSource::problemCount() const {
    std::lock_guard lock(m_mutex);
    return m_problemCount;
}

bool NamesSource::nameSensor(const RomCode& rom, const QString& name, QString* why) {
    // Held across writing and reading again, so the watcher cannot read in between. Hence
    // reloadReading and not reload(), which would lock m_reading a second time.
    std::lock_guard lock(m_reading);
    if (!SensorNames::writeSensor(writablePath(), rom, name, why))
        return false;
    reloadReading();
    return true;
}

} // namespace es1wr
