// Where the names come from: the names files, read again when one of them changes, for any thread to look up.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/namessource.h"

#include "monitor/monitorlog.h"
#include "monitor/outsidetext.h"

#include <QFileInfo>

namespace es1wr {

NamesSource::NamesSource(const QStringList& paths, std::chrono::milliseconds checkInterval)
    : m_paths(paths), m_checkInterval(checkInterval) {
    std::lock_guard lock(m_mutex);
    reloadLocked();
}

std::vector<NamesSource::Stamp> NamesSource::stamps() const {
    std::vector<Stamp> out;
    for (const QString& path : m_paths) {
        const QFileInfo info(path);
        out.push_back(info.exists() ? Stamp{true, info.lastModified(), info.size()} : Stamp{});
    }
    return out;
}

bool NamesSource::reloadLocked() {
    m_checked = std::chrono::steady_clock::now();
    m_stamps = stamps();
    QStringList problems;
    auto names = std::make_shared<const SensorNames>(SensorNames::read(m_paths, &problems));
    // Each problem is told once, when it first shows: a file read again for another line's sake stays quiet.
    for (const QString& p : problems)
        if (!m_problems.contains(p))
            qCWarning(lcMonitor).noquote() << QStringLiteral("names: ") + OutsideText::printable(p);
    m_problems = problems;
    const bool changed = !m_names || !(*m_names == *names);
    if (changed)
        m_names = std::move(names);
    return changed;
}

std::shared_ptr<const SensorNames> NamesSource::current() {
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_checked >= m_checkInterval) {
        m_checked = now;
        if (stamps() != m_stamps && reloadLocked())
            qCInfo(lcMonitor).noquote()
                << QStringLiteral("names read again from %1").arg(m_paths.join(QStringLiteral(", ")));
    }
    return m_names;
}

bool NamesSource::reload() {
    std::lock_guard lock(m_mutex);
    return reloadLocked();
}

QStringList NamesSource::problems() const {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

bool NamesSource::nameSensor(const RomCode& rom, const QString& name, QString* why) {
    std::lock_guard lock(m_mutex);
    if (!SensorNames::writeSensor(writablePath(), rom, name, why))
        return false;
    reloadLocked();
    return true;
}

} // namespace es1wr
