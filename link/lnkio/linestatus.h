// Why the link is down, or that it is up: the library's status codes and their texts for the user.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace es1wr {

// The values are those of LNKIO_STATUS_* in lnkio.h.
enum class LineStatus : int32_t {
    Up = 0,
    NotOpened,
    BadSettings,
    NotFound,
    PermissionDenied,
    InUse,
    NotSerial,
    HungUp,
    OutputStalled,
    PtyMultiplexer,
    ProcessTerminal,
    SystemConsole,
    VirtualConsole,
    OwnTerminal,
    KernelConsole,
    Other,
};

// A short English text a user can act on; Other gets the error's description added by the caller.
const char* lineStatusText(LineStatus status);

} // namespace es1wr
