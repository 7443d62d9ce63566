// What the window keeps from run to run: the link settings, the device chosen for each port, its place on the screen
// how long the history keeps rows and whether it notifies the desktop, in the user's settings file.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"

#include <QPoint>
#include <QSettings>
#include <QString>

namespace es1wr {

class WindowSettings {
public:
    // Where the window keeps its settings: es1wr/es1wr.conf in the user's configuration folder.
    static QSettings& store();

    // kept must outlive this object.
    explicit WindowSettings(QSettings& kept = store()) : m_kept(kept) {}

    // The settings of the last run, the designed ones (COM1, 19200 baud, point to point, address 128) the first
    // time; a stored value out of range (an edited file) gives way to the designed one.
    LinkSettings link() const;
    void setLink(const LinkSettings& link);
    // The device chosen for port 1..4; empty: none.
    QString device(int port) const;
    // Empty forgets the choice.
    void setDevice(int port, const QString& device);
    QPoint position() const;
    void setPosition(const QPoint& position);
    // How long the history keeps rows, in days (0: for ever): history/keepDays, a year when it is not set.
    int historyKeepDays() const;
    // Whether the window tells the desktop of alarms and sensors gone: notifications/desktop, on when not set.
    bool desktopNotifications() const;
    void setDesktopNotifications(bool on);

private:
    QSettings& m_kept;
};

} // namespace es1wr
