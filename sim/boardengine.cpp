// Routing of received bytes by link mode, plus the silent board and the dropped reply.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/boardengine.h"

#include <algorithm>

namespace es1wr {

std::vector<std::uint8_t> BoardEngine::pointToPoint(std::uint8_t byte, SimTime now) {
    if (!m_answersPointToPoint)
        return {};
    if (m_parser.feed(byte) == CommandParser::Result::Complete)
        return m_firmware.execute(m_parser.command(), now);
    return {};
}

std::vector<std::uint8_t> BoardEngine::receive(std::uint8_t byte, bool ninthBit, SimTime now) {
    if (m_silent) {
        m_readyAt = now;
        m_lastWork = {};
        return {};
    }
    std::vector<std::uint8_t> out;
    m_lastFramed =
        m_mode == LinkMode::MasterSlave || (m_mode == LinkMode::Auto && (byte >= 0x80 || m_session.midFrame()));
    switch (m_mode) {
    case LinkMode::PointToPoint:
        out = pointToPoint(byte, now);
        break;
    case LinkMode::MasterSlave:
        out = ninthBit ? m_session.onAddress(byte, now) : m_session.onData(byte, now);
        break;
    case LinkMode::Auto:
        if (byte >= 0x80) {
            m_parser.reset(); // the program switched to master-slave in the middle of a request
            out = m_session.onAddress(byte, now);
        } else if (m_session.midFrame()) {
            out = m_session.onData(byte, now);
        } else {
            out = pointToPoint(byte, now);
        }
        break;
    }
    // One processor: a byte is taken once the work before it is done, and what it starts comes after.
    m_lastWork = m_firmware.takeWork();
    m_readyAt = std::max(now, m_busyUntil) + m_lastWork;
    m_busyUntil = m_readyAt;
    if (m_dropNext && !out.empty()) {
        m_dropNext = false;
        out.clear();
    }
    return out;
}

std::vector<std::uint8_t> BoardEngine::receive(const std::vector<std::uint8_t>& bytes, SimTime now) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t byte : bytes) {
        const std::vector<std::uint8_t> part = receive(byte, false, now);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

void BoardEngine::abandonRequest() {
    m_session.abandonFrame();
    m_parser.reset();
}

} // namespace es1wr
