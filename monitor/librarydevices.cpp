// The devices a line monitor names for the link library's ports.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/librarydevices.h"

#include "monitor/monitorlog.h"
#include "monitor/outsidetext.h"

#include <utility>

namespace es1wr {

// Device names pass through two arrays. request() only notes a name in m_pending under the mutex;
// apply(), on the line's thread, swaps out the whole array and calls the port after the lock is
// released. m_handed keeps what the port accepted, so the destructor resets just the ports that
// still hold a non-empty device.
LibraryDevices::~LibraryDevices() {
    for (size_t i = 0; i < m_handed.size(); ++i)
        if (m_handed[i] && !m_handed[i]->isEmpty())
            m_port.setDevice(static_cast<int32_t>(i + 1), QString());
}

void LibraryDevices::request(int32_t port, const QString& device) {
    if (port < 1 || port > 4)
        return;
    std::lock_guard lock(m_mutex);
    m_pending[static_cast<size_t>(port - 1)] = device;
}

bool LibraryDevices::apply(int32_t activePort) {
    std::array<std::optional<QString>, 4> devices;
    {
        std::lock_guard lock(m_mutex);
        devices = std::exchange(m_pending, {});
    }
    bool activeChanged = false;
    for (size_t i = 0; i < devices.size(); ++i) {
        // No value means nothing was asked for since the last call; an empty string is a request
        // for the default and goes through unless it was the last one handed.
        if (!devices[i] || m_handed[i] == devices[i])
            continue;
        const auto port = static_cast<int32_t>(i + 1);
        if (!m_port.setDevice(port, *devices[i])) {
            qCWarning(lcMonitor).noquote() << QStringLiteral("COM%1: the link library refuses the device %2: "
                                                             "not an absolute path, or longer than 255 bytes")
                                                  .arg(QString::number(port), OutsideText::printable(*devices[i]));
            // m_handed stays as it was, so asking for the same device again tries it again.
            continue;
        }
        m_handed[i] = devices[i];
        activeChanged |= port == activePort;
    }
    return activeChanged;
}

} // namespace es1wr
