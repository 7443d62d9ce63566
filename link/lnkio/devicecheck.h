// Tells the terminals that are no serial line (consoles, the pty multiplexer, our own terminal) by device number.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "linestatus.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace es1wr {

class DeviceCheck {
public:
    // Why the character device rdev must not be used as the link, or Up when it may.
    // The kernel's console is refused only when the user did not name the device (defaultMapping).
    static LineStatus refusal(dev_t rdev, bool defaultMapping);
    // Whether rdev is the slave side of a pseudo-terminal (/dev/pts/N, or a legacy /dev/ttyXY).
    static bool pseudoTerminal(dev_t rdev);

    // Device numbers of the consoles the kernel writes to, read from sysRoot/class/tty.
    static std::vector<dev_t> kernelConsoles(const std::string& sysRoot = "/sys");
    // The controlling terminal named by a /proc/PID/stat file, 0 when there is none.
    static dev_t controllingTerminal(const std::string& statPath = "/proc/self/stat");
};

} // namespace es1wr
