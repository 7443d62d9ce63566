// Master-slave framing on the slave's side; other slaves' frames are skipped by their length byte.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/masterslavesession.h"

#include "sim/commandparser.h"

namespace es1wr {

std::vector<std::uint8_t> MasterSlaveSession::onAddress(std::uint8_t address, SimTime now) {
    (void)now;
    // An address in the middle of a request abandons that request.
    m_state = State::AwaitLength;
    m_forUs = address == m_address;
    m_request.clear();
    if (!m_forUs)
        return {};
    std::vector<std::uint8_t> reply;
    reply.swap(m_pending);
    return reply;
}

std::vector<std::uint8_t> MasterSlaveSession::onData(std::uint8_t byte, SimTime now) {
    switch (m_state) {
    case State::Idle:
        return {}; // belongs to no frame we saw begin
    case State::AwaitLength:
        if (byte == 0 || byte > kMaxRequest) {
            m_state = State::Idle;
            return {};
        }
        m_remaining = byte;
        m_state = State::Request;
        return {};
    case State::Request:
        if (m_forUs)
            m_request.push_back(byte);
        if (--m_remaining > 0)
            return {};
        m_state = State::Idle;
        return m_forUs ? finishRequest(now) : std::vector<std::uint8_t>{};
    }
    return {};
}

std::vector<std::uint8_t> MasterSlaveSession::finishRequest(SimTime now) {
    // Every command must parse before any is carried out: a bad request changes nothing.
    CommandParser parser;
    std::vector<BoardCommand> commands;
    for (std::uint8_t byte : m_request) {
        switch (parser.feed(byte)) {
        case CommandParser::Result::More:
            break;
        case CommandParser::Result::Complete:
            commands.push_back(parser.command());
            break;
        case CommandParser::Result::Dropped:
            m_pending.clear();
            return {};
        }
    }
    if (!parser.idle() || parser.droppedAny() || commands.empty()) {
        m_pending.clear();
        return {};
    }
    m_pending.clear();
    for (const BoardCommand& command : commands) {
        const std::vector<std::uint8_t> reply = m_firmware.execute(command, now);
        m_pending.insert(m_pending.end(), reply.begin(), reply.end());
    }
    return {kAck};
}

} // namespace es1wr
