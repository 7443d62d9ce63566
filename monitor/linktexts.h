// The link's state in words a user can act on, the same in the window's status line, on stderr and in the CLI.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkstatus.h"

#include <QString>

namespace es1wr {

class LinkTexts {
public:
    // "COM1 → /dev/ttyUSB0"
    static QString port(int32_t port, const QString& device);
    // Why the link is down and what to do about it, e.g. "permission denied — add your user to the group
    // dialout and log in again"; empty while the link is up.
    static QString problem(const LinkStatus& status);
};

} // namespace es1wr
