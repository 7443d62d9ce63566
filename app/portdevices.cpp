// Which device each of COM1..COM4 stands for.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/portdevices.h"

#include <QFile>

namespace es1wr {

PortDevices::PortDevices() {
    for (int port = 1; port <= 4; ++port)
        m_environment[index(port)] = QFile::decodeName(qgetenv(QByteArray("LNKIO_COM" + QByteArray::number(port))));
}

QString PortDevices::libraryDevice(int port) const {
    const size_t i = index(port);
    if (!m_override[i].isEmpty())
        return m_override[i];
    if (!m_environment[i].isEmpty())
        return m_environment[i];
    return m_assigned[i];
}

QString PortDevices::device(int port) const {
    const QString d = libraryDevice(port);
    return d.isEmpty() ? QStringLiteral("/dev/ttyS%1").arg(port - 1) : d;
}

} // namespace es1wr
