// Why the link is down, or that it is up: the library's status codes and their texts for the user.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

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

// Whether the driver hands received bytes on at once (ASYNC_LOW_LATENCY); the values are those of
// LNKIO_LOW_LATENCY_* in lnkio.h.
enum class LowLatency : int32_t {
    Unknown = 0, // the line is not open
    On,          // asked for and kept by the driver, or on already
    NotOffered,  // the driver has no such setting (a pseudo-terminal)
    Refused,     // the driver refused it or did not keep it
};

// Who switches an RS485 converter's driver between sending and receiving; the values are those of
// LNKIO_DIRECTION_* in lnkio.h.
enum class Direction : int32_t {
    Unknown = 0,    // the line is not open
    NotSwitched,    // point to point, or a converter that switches by itself (mode 1)
    Kernel,         // the kernel's RS485 support raises RTS while it sends (TIOCSRS485)
    RtsFromLibrary, // the library raises RTS around each frame: the driver has no RS485 support
};

// Who chose the device a port stands for; the values are those of LNKIO_DEVICE_* in lnkio.h.
enum class DeviceSource : int32_t {
    Unknown = 0, // not filled in (a caller of an older library)
    Call,        // the program, by LinkSetDevice
    Environment, // the user's LNKIO_COMn
    Default,     // nobody: /dev/ttyS(n-1)
};

// A short English text a user can act on; Other gets the error's description added by the caller.
const char* lineStatusText(LineStatus status);

// How the open line is driven, in words, with what the user can do where something is missing; empty while the
// line is not open. device names the line in the advice.
std::string lineNotes(LowLatency lowLatency, Direction direction, const std::string& device);

} // namespace es1wr
