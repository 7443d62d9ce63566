// Which device each of COM1..COM4 stands for: the command line first, then the user's LNKIO_COMn (as the link library
// reports it), then the device chosen in the window, else the library's default /dev/ttyS(n-1).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <algorithm>
#include <array>

namespace es1wr {

class PortDevices {
public:
    // The device the user's LNKIO_COMn names for the port (empty: none), as the link library reports it: the window
    // reads no environment itself.
    void setUserDevice(int port, const QString& device) { m_environment[index(port)] = device; }

    // The device port 1..4 stands for.
    QString device(int port) const;
    // Set in the user's environment: an assignment made in the window does not change it.
    bool fromEnvironment(int port) const { return !m_environment[index(port)].isEmpty(); }
    // The device chosen in the window (remembered from run to run); empty: none.
    QString assigned(int port) const { return m_assigned[index(port)]; }
    void assign(int port, const QString& device) { m_assigned[index(port)] = device; }
    // Given on the command line: for this run, over everything else.
    void override(int port, const QString& device) { m_override[index(port)] = device; }
    // What the window hands to the link library (LinkSetDevice) for it to open device(port); empty: the library's
    // default, which is the user's LNKIO_COMn where it is set.
    QString libraryDevice(int port) const;

private:
    static size_t index(int port) { return static_cast<size_t>(std::clamp(port, 1, 4) - 1); }

    std::array<QString, 4> m_environment;
    std::array<QString, 4> m_override;
    std::array<QString, 4> m_assigned;
};

} // namespace es1wr
