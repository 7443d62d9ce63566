// Waits for a process group to be gone: what the tests of event commands ask after a watch has ended one.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace es1wr {

// True once no process of the group is left (reaped by init, which may take a moment), false after about 5 s.
inline bool processGroupGone(pid_t group) {
    for (int i = 0; i < 100; ++i) {
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace es1wr
