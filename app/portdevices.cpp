// Which device each of COM1..COM4 stands for.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/portdevices.h"

namespace es1wr {

QString PortDevices::libraryDevice(int port) const {
    const size_t i = index(port);
    if (!m_override[i].isEmpty())
        return m_override[i];
    if (!m_environment[i].isEmpty())
        return QString(); // the library's default is the user's LNKIO_COMn
    return m_assigned[i];
}

QString PortDevices::device(int port) const {
    // Before the library has opened anything the window still names the port; afterwards the link status does.
    const size_t i = index(port);
    const QString d = m_override[i].isEmpty() && !m_environment[i].isEmpty() ? m_environment[i] : libraryDevice(port);
    return d.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(port - 1) : d;
}

} // namespace es1wr
