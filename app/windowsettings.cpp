// What the window keeps from run to run, in the user's settings file.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/windowsettings.h"

#include "history/historyrecorder.h"

#include <algorithm>

namespace es1wr {

namespace {

constexpr QPoint kWindowPlace{129, 54}; // the designed place

// Both device() and setDevice() build their key here, so port 3 is read and written as
// devices/com3; a changed pattern would lose the choices already stored.
QString deviceKey(int port) {
    return QStringLiteral("devices/com%1").arg(port);
}

} // namespace

QSettings& WindowSettings::store() {
    // Built on the first call and kept until the program ends, so the reference a
    // default-constructed WindowSettings holds stays valid.
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("es1wr"),
                              QStringLiteral("es1wr"));
    return settings;
}

LinkSettings WindowSettings::link() const {
    // A stored value out of range (an edited file) falls back to the designed one.
    const LinkSettings designed;
    // The defaults stand in only for missing keys: text that is no number reaches fromCodes as 0,
    // because toInt gives 0 for it.
    return LinkSettings::fromCodes(m_kept.value(QStringLiteral("link/port"), designed.port).toInt(),
                                   m_kept.value(QStringLiteral("link/baud"), code(designed.baud)).toInt(),
                                   m_kept.value(QStringLiteral("link/mode"), code(designed.mode)).toInt(),
                                   m_kept.value(QStringLiteral("link/address"), designed.slaveAddress).toInt());
}

// Baud and mode are stored as their codes, the form link() hands to fromCodes.
void WindowSettings::setLink(const LinkSettings& link) {
    m_kept.setValue(QStringLiteral("link/port"), link.port);
    m_kept.setValue(QStringLiteral("link/baud"), code(link.baud));
    m_kept.setValue(QStringLiteral("link/mode"), code(link.mode));
    m_kept.setValue(QStringLiteral("link/address"), link.slaveAddress);
}

QString WindowSettings::device(int port) const {
    // A missing key gives an invalid QVariant, whose toString() is the empty string that means no
    // device.
    return m_kept.value(deviceKey(port)).toString();
}

void WindowSettings::setDevice(int port, const QString& device) {
    if (device.isEmpty())
        m_kept.remove(deviceKey(port));
    else
        m_kept.setValue(deviceKey(port), device);
}

QPoint WindowSettings::position() const {
    return m_kept.value(QStringLiteral("window/position"), kWindowPlace).toPoint();
}

void WindowSettings::setPosition(const QPoint& position) {
    m_kept.setValue(QStringLiteral("window/position"), position);
}

int WindowSettings::historyKeepDays() const {
    // A negative number is raised to 0, so -5 keeps rows for ever.
    return std::max(m_kept.value(QStringLiteral("history/keepDays"), HistoryRecorder::kDefaultRetentionDays).toInt(),
                    0);
}

bool WindowSettings::desktopNotifications() const {
    // QVariant reads the stored text as false only when it is empty, "0" or "false"; other words
    // count as on.
    return m_kept.value(QStringLiteral("notifications/desktop"), true).toBool();
}

void WindowSettings::setDesktopNotifications(bool on) {
    m_kept.setValue(QStringLiteral("notifications/desktop"), on);
}

} // namespace es1wr
