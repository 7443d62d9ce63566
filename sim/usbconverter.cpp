// The converter's latency timer: from a packet's first byte, or running all the time as on a real chip.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/usbconverter.h"

#include <algorithm>

namespace es1wr {

UsbConverter::UsbConverter(std::chrono::milliseconds timer, std::size_t packetData, Timer kind, SimTime start)
    : m_timer(std::max(timer, std::chrono::milliseconds{0})), m_packetData(std::max<std::size_t>(packetData, 1)),
      m_kind(kind), m_lastPacket(start) {}

void UsbConverter::receive(std::uint8_t byte, SimTime at) {
    if (m_timer.count() == 0) {
        m_toHost.push_back(byte);
        return;
    }
    // A packet whose timer ran out before this byte came has gone already; this byte starts the next one.
    if (!m_held.empty() && m_releaseAt <= at)
        sendPacket(m_releaseAt);
    if (m_held.empty()) {
        if (m_kind == Timer::FromFirstByte) {
            m_releaseAt = at + m_timer;
        } else {
            // Idle, the chip has sent a status packet at every tick since its last packet: the next tick after at.
            const auto ticks = std::max(at - m_lastPacket, SimClock::duration::zero()) / m_timer + 1;
            m_releaseAt = m_lastPacket + ticks * m_timer;
        }
    }
    m_held.push_back(byte);
    if (m_held.size() >= m_packetData)
        sendPacket(at);
}

std::deque<std::uint8_t>& UsbConverter::toHost(SimTime now) {
    if (!m_held.empty() && m_releaseAt <= now)
        sendPacket(m_releaseAt);
    return m_toHost;
}

std::optional<SimTime> UsbConverter::releaseAt() const {
    if (m_held.empty())
        return std::nullopt;
    return m_releaseAt;
}

void UsbConverter::clear() {
    m_held.clear();
    m_toHost.clear();
}

void UsbConverter::sendPacket(SimTime at) {
    m_lastPacket = at;
    m_toHost.insert(m_toHost.end(), m_held.begin(), m_held.end());
    m_held.clear();
}

} // namespace es1wr
