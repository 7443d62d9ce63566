// Where each sensor's EEPROM copy limit is kept: a small file every program of ours on the machine shares, so the
// limit holds across programs and restarts; and what each sensor's EEPROM is known to hold.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "link/thresholds.h"
#include "monitor/eepromcopylimit.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace es1wr {

// One line a sensor: its ROM code, the time its bucket is full again and the TH and TL its EEPROM is known to hold.
// Times count from the machine's boot: after a reboot (another boot id) each bucket holds what it held when last
// written, the time the machine was off refills nothing. Every change is a read, change and write of the whole file
// under a lock on a file beside it, the write renamed over the old one. A file that cannot be read or written
// leaves the limit to the program's own buckets (said once); lines that make no sense are dropped (said once).
class CopyLimitStore {
public:
    using Clock = EepromCopyLimit::Clock;
    using ClockSource = std::function<Clock::time_point()>;
    static constexpr const char* kFileName = "eeprom-copies";

    // The service's state folder (systemd's $STATE_DIRECTORY, /var/lib/es1wr), else the user's ($XDG_STATE_HOME/es1wr,
    // ~/.local/state/es1wr).
    static QString defaultPath();
    explicit CopyLimitStore(const QString& path = defaultPath());

    // For a test: another clock and another boot.
    void setClock(ClockSource clock) { m_clock = std::move(clock); }
    void setBootId(const QByteArray& id) { m_bootId = id; }
    const QString& path() const { return m_path; }

    // Takes a copy from the sensor's bucket when one may go out now, and forgets what its EEPROM holds (its
    // scratchpad is about to change); else nothing is taken and it says how long until a copy may go out.
    std::optional<Clock::duration> take(const RomCode& rom);
    // A copy taken that did not go out.
    void giveBack(const RomCode& rom);
    // What the sensor's EEPROM holds, when that is known (its last copy was confirmed, or it showed them at
    // power-up).
    std::optional<Thresholds> eeprom(const RomCode& rom);
    void setEeprom(const RomCode& rom, Thresholds values);

private:
    struct Entry {
        std::optional<Clock::time_point> full;
        std::optional<Thresholds> eeprom;
    };
    using Entries = std::map<std::array<uint8_t, 8>, Entry>;
    // Runs change on the entries under the file's lock, and writes them back when it says they changed.
    void update(const std::function<bool(Entries&, Clock::time_point)>& change);
    bool load(Entries& entries, Clock::time_point now, QString* why, QString* damage) const;
    bool save(const Entries& entries, Clock::time_point now, QString* why) const;
    void tell(const QString& text, bool& told);

    const QString m_path;
    ClockSource m_clock = [] { return Clock::now(); };
    QByteArray m_bootId;
    std::mutex m_mutex;
    // What this program has seen and taken: the limit when the file cannot be used, and a floor when someone
    // removes it.
    Entries m_own;
    bool m_toldUnusable = false;
    bool m_toldDamaged = false;
};

} // namespace es1wr
