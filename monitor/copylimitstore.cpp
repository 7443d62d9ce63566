// Where each sensor's EEPROM copy limit is kept: a small file every program of ours on the machine shares.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/copylimitstore.h"

#include "monitor/monitorlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace es1wr {

namespace {

// Runs each request on a sensor's entry as one transaction on a shared text file: lock, load,
// change, save. The public calls pass a small function to update(), which hands it the entries and
// the time and writes them back when it returns true. When the folder, the lock or the file cannot
// be used, the same function runs on the entries kept in memory, so a caller gets an answer either
// way. A mutex orders the threads using one store, and the file lock orders the programs. A copy
// is first taken, then either given back or followed by the values the EEPROM holds.
const QByteArray kHeader = "es1wr eeprom-copies 1";
constexpr qint64 kLongestFile = 1024 * 1024;
// Another program holds the lock for a read and a write of a small file; one that holds it longer is stuck.
constexpr std::chrono::milliseconds kLockWait{2000};

// The id becomes one word of the file's second line, so the newline that ends it has to be trimmed
// or that line would break in two.
QByteArray bootId() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    return f.readAll().trimmed();
}

// The whole word must be a number that fits int8_t: "-128" passes, "128" and "-" give nullopt.
// load() therefore tests for the "-" of unknown values separately.
std::optional<int8_t> threshold(const QByteArray& word) {
    bool ok = false;
    const int value = word.toInt(&ok);
    if (!ok || value < -128 || value > 127)
        return std::nullopt;
    return static_cast<int8_t>(value);
}

// A lock on the file beside the store, held while it lives.
class FileLock {
public:
    explicit FileLock(const QString& path) {
        // O_CLOEXEC keeps a child program from inheriting the descriptor, which would hold the
        // lock on after this object is gone. The lock needs a file of its own because save()
        // renames a new file over the store, and a lock on the old one would no longer keep anyone
        // out.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd < 0) {
            m_why = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const auto until = std::chrono::steady_clock::now() + kLockWait;
        // Polled without blocking, since a blocking flock() has no time limit. Only a lock held
        // elsewhere or an interrupted call is tried again; other errors end the wait at once.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
                m_why = errno == EWOULDBLOCK ? QStringLiteral("another program holds its lock")
                                             : QString::fromLocal8Bit(std::strerror(errno));
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }
    const QString& why() const { return m_why; }

private:
    int m_fd = -1;
    QString m_why;
};

} // namespace

QString CopyLimitStore::defaultPath() {
    // systemd names the service's folders separated by colons; the first is its own.
    const QString service = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    // An unset variable gives an empty string, which is not absolute, so it falls through to the
    // user's folder; a relative path is passed over likewise.
    if (QDir::isAbsolutePath(service))
        return service + u'/' + QLatin1String(kFileName);
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/es1wr/") + QLatin1String(kFileName);
}

CopyLimitStore::CopyLimitStore(const QString& path) : m_path(path), m_bootId(bootId()) {}

// Each flag silences its kind of message for the life of the store. Failures to read and to write
// share one flag, so whichever comes first is the one logged.
void CopyLimitStore::tell(const QString& text, bool& told) {
    if (told)
        return;
    told = true;
    qCWarning(lcMonitor).noquote() << text;
}

// False means the file cannot be used at all. True with damage set means that the entries that
// could be read stand and update() writes the file afresh. A missing file is simply an empty
// store.
bool CopyLimitStore::load(Entries& entries, Clock::time_point now, QString* why, QString* damage) const {
    const QFileInfo info(m_path);
    if (!info.exists())
        return true;
    if (!info.isFile() || info.size() > kLongestFile) {
        *damage = info.isFile() ? QStringLiteral("longer than %1 KiB").arg(kLongestFile / 1024)
                                : QStringLiteral("not a regular file");
        return info.isFile(); // a folder or a device in its place cannot be written over either
    }
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return false;
    }
    const QList<QByteArray> lines = f.read(kLongestFile).split('\n');
    // The boot the times count from, and the time of the boot's clock when the file was written.
    const QList<QByteArray> boot = lines.size() > 1 ? lines[1].split(' ') : QList<QByteArray>{};
    bool savedOk = false;
    const qint64 saved = boot.size() == 3 ? boot[2].toLongLong(&savedOk) : 0;
    if (lines.value(0) != kHeader || boot.size() != 3 || boot[0] != "boot" || !savedOk) {
        *damage = QStringLiteral("its first lines are not those of the program's file");
        return true;
    }
    const bool sameBoot = boot[1] == m_bootId;
    int bad = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> w = lines[i].split(' ');
        if (w.size() == 1 && w[0].isEmpty())
            continue;
        const QByteArray rom = QByteArray::fromHex(w[0]);
        // A "-" for the time leaves fullOk true and full 0: the bucket has no time on record,
        // which is not an error.
        bool fullOk = w.size() == 4;
        const qint64 full = fullOk && w[1] != "-" ? w[1].toLongLong(&fullOk) : 0;
        const auto th = w.size() == 4 ? threshold(w[2]) : std::nullopt;
        const auto tl = w.size() == 4 ? threshold(w[3]) : std::nullopt;
        const bool unknown = w.size() == 4 && w[2] == "-" && w[3] == "-";
        // fromHex() skips characters that are not hex digits, so the length of the text is checked
        // as well as the 8 bytes it gives. TH and TL must be both known or both "-".
        if (w[0].size() != 16 || rom.size() != 8 || !fullOk || !(unknown || (th && tl))) {
            ++bad;
            continue;
        }
        Entry e;
        if (w[1] != "-") {
            // Another boot: each bucket holds what it held when the file was written.
            const Clock::duration held = Clock::duration(full - saved);
            // For example, written at 1000 with full at 1600, the bucket lacked 600 ticks; read
            // after a reboot at 200, it is full at 800. A time already past when written gives a
            // negative difference and stays past.
            e.full = sameBoot ? Clock::time_point(Clock::duration(full)) : now + held;
        }
        if (!unknown)
            e.eeprom = Thresholds{*th, *tl};
        std::array<uint8_t, 8> key{};
        std::copy(rom.begin(), rom.end(), key.begin());
        entries[key] = e;
    }
    if (bad > 0)
        *damage = QStringLiteral("%1 lines make no sense").arg(bad);
    return true;
}

bool CopyLimitStore::save(const Entries& entries, Clock::time_point now, QString* why) const {
    QByteArray text = kHeader + '\n';
    // The time of writing goes with the boot id because load() needs it to carry the times over to
    // another boot.
    text += "boot " + m_bootId + ' ' + QByteArray::number(qint64(now.time_since_epoch().count())) + '\n';
    for (const auto& [rom, e] : entries) {
        text += QByteArray(reinterpret_cast<const char*>(rom.data()), qsizetype(rom.size())).toHex() + ' ';
        text += e.full ? QByteArray::number(qint64(e.full->time_since_epoch().count())) : QByteArray("-");
        text += e.eeprom ? ' ' + QByteArray::number(e.eeprom->th) + ' ' + QByteArray::number(e.eeprom->tl)
                         : QByteArray(" - -");
        text += '\n';
    }
    // Written beside and renamed over the file: a crash leaves the old file or the new one, never half of one.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

// The change runs under m_mutex, which is not recursive, so it must not call back into the store.
// The file lock lives until this returns and so covers the load and the save as one step.
void CopyLimitStore::update(const std::function<bool(Entries&, Clock::time_point)>& change) {
    std::lock_guard guard(m_mutex);
    const Clock::time_point now = m_clock();
    QString why;
    const QString folder = QFileInfo(m_path).absolutePath();
    std::optional<FileLock> lock;
    if (!QDir().mkpath(folder))
        why = QStringLiteral("cannot make the folder %1").arg(folder);
    else if (lock.emplace(m_path + QStringLiteral(".lock")); !lock->held())
        why = lock->why();
    Entries entries;
    QString damage;
    if (why.isEmpty() && !load(entries, now, &why, &damage))
        why = why.isEmpty() ? damage : why;
    if (!why.isEmpty()) {
        tell(QStringLiteral("the EEPROM copy limit cannot use %1 (%2): it counts this program's copies alone")
                 .arg(m_path, why),
             m_toldUnusable);
        // What the change returns does not matter here, as there is no file to write.
        change(m_own, now);
        return;
    }
    if (!damage.isEmpty())
        tell(QStringLiteral("the EEPROM copy limit's file %1 is damaged (%2): what makes sense in it is kept, "
                            "the rest written afresh")
                 .arg(m_path, damage),
             m_toldDamaged);
    // What this program took stands even when the file lost it.
    for (const auto& [rom, own] : m_own) {
        Entry& e = entries[rom];
        // The later time wins, being the emptier bucket. Only the time is merged; EEPROM values
        // come from the file alone.
        if (own.full && (!e.full || *e.full < *own.full))
            e.full = own.full;
    }
    // The change stands first so that it runs even when damage alone already calls for a write.
    bool changed = change(entries, now) || !damage.isEmpty();
    // A full bucket with nothing known of the EEPROM says nothing.
    changed |= std::erase_if(entries, [now](const auto& e) {
                   return (!e.second.full || *e.second.full <= now) && !e.second.eeprom;
               }) > 0;
    // Kept before the save, so a copy just taken still counts in this program if the write fails.
    m_own = entries;
    if (changed && !save(entries, now, &why))
        tell(QStringLiteral("the EEPROM copy limit cannot write %1 (%2): it counts this program's copies alone")
                 .arg(m_path, why),
             m_toldUnusable);
}

// An empty result means the copy was taken and may go out. A refusal leaves the entry as it was.
std::optional<CopyLimitStore::Clock::duration> CopyLimitStore::take(const RomCode& rom) {
    std::optional<Clock::duration> wait;
    update([&](Entries& entries, Clock::time_point now) {
        Entry& e = entries[rom.bytes];
        wait = EepromCopyLimit::wait(e.full, now);
        if (wait)
            return false;
        e.full = EepromCopyLimit::take(e.full, now);
        e.eeprom.reset();
        return true;
    });
    return wait;
}

void CopyLimitStore::giveBack(const RomCode& rom) {
    update([&](Entries& entries, Clock::time_point now) {
        Entry& e = entries[rom.bytes];
        // A bucket that is full by now has no room for a copy to come back to.
        if (!e.full || *e.full <= now)
            return false;
        // One copy is worth kEvery of refilling, so the bucket is full that much sooner. The
        // EEPROM values that take() forgot stay unknown.
        e.full = *e.full - Clock::duration(EepromCopyLimit::kEvery);
        return true;
    });
}

std::optional<Thresholds> CopyLimitStore::eeprom(const RomCode& rom) {
    std::optional<Thresholds> known;
    update([&](Entries& entries, Clock::time_point) {
        // Looked up with find(), as operator[] would add an empty entry for a sensor merely asked
        // about.
        if (const auto it = entries.find(rom.bytes); it != entries.end())
            known = it->second.eeprom;
        return false;
    });
    return known;
}

void CopyLimitStore::setEeprom(const RomCode& rom, Thresholds values) {
    update([&](Entries& entries, Clock::time_point) {
        Entry& e = entries[rom.bytes];
        // Values already on record cause no rewrite of the file.
        if (e.eeprom == values)
            return false;
        e.eeprom = values;
        return true;
    });
}

} // namespace es1wr
