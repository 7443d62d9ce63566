// The serial link library's five operations behind one seam, so tests can script the line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkstatus.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <span>

namespace es1wr {

class LinkPort {
public:
    virtual ~LinkPort() = default;

    virtual void LinkOpen(int32_t port, int32_t baud, int32_t mode) = 0;
    // buf is the transport's 256-byte transfer buffer: request layout on entry, reply layout on return.
    // Blocks for at most the library's documented exchange time-outs.
    virtual void LinkExchange(int32_t slave, uint8_t* buf) = 0;
    virtual int32_t LinkGetRelease() = 0;
    virtual int32_t LinkGetByte() = 0;
    virtual void LinkPutByte(int32_t b) = 0;

    // A request's bytes, in order, as LinkPutByte would send them one by one.
    virtual void putBytes(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes)
            LinkPutByte(b);
    }
    // The device port 1..4 opens from its next LinkOpen on; empty: the default (the user's LNKIO_COMn, else
    // /dev/ttyS(n-1)). False when the library refuses it (a port out of range, a path not absolute or too long).
    virtual bool setDevice(int32_t port, const QString& path) = 0;
    // Blocks until LinkGetByte may give a byte or the time is up, whichever comes first.
    virtual void waitReadable(std::chrono::microseconds timeout) = 0;
    // Why the link of the port is up or down, and the device it stands for.
    virtual LinkStatus status(int32_t port) {
        LinkStatus s;
        s.port = port;
        return s;
    }
};

} // namespace es1wr
