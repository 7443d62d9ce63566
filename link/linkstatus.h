// Why the link is up or down, and which device a port stands for, in words a user can act on.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace es1wr {

struct LinkStatus {
    enum class Code {
        Unknown, // the line cannot tell (a scripted line in tests)
        Up,
        NotOpened,
        BadSettings,
        NotFound,
        PermissionDenied,
        InUse,
        NotSerial,
        HungUp,
        OutputStalled,
        Refused, // a terminal that must not be used as the board's line (console, own terminal, ...)
        Other,
    };

    // Whether the driver hands on received bytes at once.
    enum class LowLatency { Unknown, On, NotOffered, Refused };
    // Who switches an RS485 converter between sending and receiving.
    enum class Direction { Unknown, NotSwitched, Kernel, RtsFromLibrary };
    // Who chose the device: the program (LinkSetDevice), the user's LNKIO_COMn, or nobody (/dev/ttyS(n-1)).
    enum class DeviceSource { Unknown, Call, Environment, Default };

    Code code = Code::Unknown;
    int32_t port = 0;
    QString device; // the device the port stands for
    int error = 0;  // errno of the last failed step, 0 when none
    QString text;   // what went wrong, e.g. "permission denied"
    LowLatency lowLatency = LowLatency::Unknown;
    Direction direction = Direction::Unknown;
    QString notes; // how the open line is driven, e.g. "low latency on; RS485 direction switched by the kernel"
    DeviceSource deviceSource = DeviceSource::Unknown;

    bool up() const { return code == Code::Up || code == Code::Unknown; }
    bool operator==(const LinkStatus&) const = default;
};

} // namespace es1wr
