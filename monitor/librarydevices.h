// The devices a line monitor names for the link library's ports: asked for from any thread, handed to the library by
// the line's thread before its next cycle, and given back to the library's default when the monitor goes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkport.h"

#include <QString>

#include <array>
#include <mutex>
#include <optional>

namespace es1wr {

class LibraryDevices {
public:
    explicit LibraryDevices(LinkPort& port) : m_port(port) {}
    // The library is the process's: the ports named go back to their default.
    ~LibraryDevices();
    LibraryDevices(const LibraryDevices&) = delete;
    LibraryDevices& operator=(const LibraryDevices&) = delete;

    // The device port 1..4 stands for (empty: the library's default); from any thread.
    void request(int32_t port, const QString& device);
    // Hands the changed devices to the library (the line's thread); true when the active port's device changed.
    bool apply(int32_t activePort);

private:
    LinkPort& m_port;
    std::mutex m_mutex; // guards m_pending
    std::array<std::optional<QString>, 4> m_pending;
    std::array<std::optional<QString>, 4> m_handed; // the line's thread's
};

} // namespace es1wr
