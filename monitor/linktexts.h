// The link's state in words a user can act on, the same in the window's status line, on stderr and in the CLI.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkstatus.h"

#include <QString>

namespace es1wr {

class LinkTexts {
public:
    // Who may open a device, and where this process stands: what a refused open is explained by.
    struct DeviceAccess {
        bool known = false; // false when the device could not be examined
        QString path;       // the device itself, after symbolic links
        QString owner;      // user and group by name, or by number where they have none
        QString group;
        bool groupIsRoot = false;
        unsigned mode = 0;        // the permission bits, e.g. 0660
        bool isOwner = false;     // the process's effective user owns it
        bool inGroup = false;     // the process has the device's group now
        bool groupListed = false; // the user is a member of that group in the group database
    };

    // "COM1 → /dev/ttyUSB0"
    static QString port(int32_t port, const QString& device);
    // Why the link is down and what to do about it, e.g. "permission denied — /dev/ttyUSB0 is root:dialout 0660:
    // add your user to the group dialout and log in again"; empty while the link is up.
    // Where the user acts: the window assigns a port a device; es1wr-cli is given one with --device.
    enum class Where { Window, CommandLine };
    static QString problem(const LinkStatus& status, Where where = Where::Window);
    // The same for a refused open, from what is known of the device.
    static QString permissionProblem(const QString& text, const DeviceAccess& access);
    // Reads the device's owner, group and mode and this process's user and groups.
    static DeviceAccess deviceAccess(const QString& device);
};

} // namespace es1wr
