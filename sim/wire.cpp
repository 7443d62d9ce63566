// Pacing both ways and the collision check: each side's bytes are spans of time on the wire, compared as they come.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/wire.h"

#include <algorithm>

namespace es1wr {

namespace {
// Long enough that no span still to come can reach back to one forgotten.
constexpr std::chrono::seconds kRemember{5};
} // namespace

SimClock::duration Wire::characterTime(int baud, bool framed) {
    const long long bits = framed ? 11 : 10;
    return std::chrono::duration_cast<SimClock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * bits / std::max(baud, 1)));
}

bool Wire::framedByte(std::uint8_t value, bool ninthBit, SimTime from) {
    if (m_mode == LinkMode::PointToPoint)
        return false;
    if (m_frame != Frame::Idle && m_frameGap.count() > 0 && from - m_lastIn >= m_frameGap)
        m_frame = Frame::Idle;
    const bool address = m_mode == LinkMode::MasterSlave ? ninthBit : value >= 0x80;
    if (address) {
        m_frame = Frame::AwaitLength;
        m_frameAddress = value;
        return true;
    }
    switch (m_frame) {
    case Frame::Idle:
        m_frameAddress = -1;
        return m_mode == LinkMode::MasterSlave;
    case Frame::AwaitLength:
        if (value >= 1 && value <= 127) {
            m_remaining = value;
            m_frame = Frame::Request;
        } else {
            m_frame = Frame::Idle;
        }
        return true;
    case Frame::Request:
        if (--m_remaining <= 0)
            m_frame = Frame::Idle;
        return true;
    }
    return true;
}

void Wire::fromProgram(std::uint8_t value, bool ninthBit, SimTime readAt, int baud) {
    forget(readAt - kRemember);
    SimTime from = std::max(readAt, m_programFreeAt);
    const bool framed = framedByte(value, ninthBit, from);
    const SimClock::duration c = characterTime(baud, framed);
    if (m_realLine)
        from = readAt - c; // it has crossed the wire already
    const SimTime until = from + c;
    m_programFreeAt = until;
    m_lastIn = until;
    m_in.push_back({value, ninthBit, until});
    if (!framed)
        return; // point to point has a wire each way: nothing to collide with
    if (!m_programSpans.empty() && m_programSpans.back().until >= from &&
        m_programSpans.back().address == m_frameAddress) {
        m_programSpans.back().until = std::max(m_programSpans.back().until, until); // the same frame, back to back
    } else {
        m_programSpans.push_back({from, until, m_frameAddress, true, ++m_ids, {}});
    }
    drive(m_programSpans.back(), m_boardSpans);
}

std::optional<SimTime> Wire::nextArrival() const {
    if (m_in.empty())
        return std::nullopt;
    return m_in.front().at;
}

std::optional<Wire::Byte> Wire::arrive(SimTime now) {
    if (m_in.empty() || m_in.front().at > now)
        return std::nullopt;
    const Byte byte = m_in.front();
    m_in.pop_front();
    return byte;
}

void Wire::fromBoard(const std::vector<std::uint8_t>& bytes, SimTime readyAt, int baud, bool framed, int board) {
    if (bytes.empty())
        return;
    forget(readyAt - kRemember);
    const SimClock::duration c = characterTime(baud, framed);
    // The bytes go out one after the other, even when another board is still sending: what the program reads is
    // one stream. Two boards at once still count as the collision they would be.
    const SimTime from = std::max(readyAt, m_boardsFreeAt);
    SimTime at = from;
    for (std::uint8_t value : bytes) {
        at += c;
        m_out.push_back({value, false, at});
    }
    m_boardsFreeAt = at;
    if (!framed || board < 0)
        return;
    const SimTime wanted = readyAt + static_cast<long>(bytes.size()) * c;
    Span span{readyAt, wanted, board, false, ++m_ids, {}};
    for (Span& other : m_boardSpans)
        if (other.address != board && other.until > readyAt) {
            // Another board is on the wire when this one starts.
            other.hit.push_back(span.id);
            span.hit.push_back(other.id);
            m_collisions.push_back({other, span});
        }
    span.from = from;
    span.until = at;
    m_boardSpans.push_back(std::move(span));
    drive(m_boardSpans.back(), m_programSpans);
}

void Wire::drive(Span& span, std::deque<Span>& other) {
    for (Span& o : other) {
        if (!(o.from < span.until && span.from < o.until))
            continue;
        if (std::find(span.hit.begin(), span.hit.end(), o.id) != span.hit.end())
            continue; // counted once, however long the two overlap
        span.hit.push_back(o.id);
        o.hit.push_back(span.id);
        m_collisions.push_back(o.from <= span.from ? Collision{o, span} : Collision{span, o});
    }
}

void Wire::forget(SimTime before) {
    for (std::deque<Span>* spans : {&m_programSpans, &m_boardSpans})
        while (!spans->empty() && spans->front().until < before)
            spans->pop_front();
}

void Wire::clear() {
    m_in.clear();
    m_out.clear();
    m_programSpans.clear();
    m_boardSpans.clear();
    m_frame = Frame::Idle;
    m_programFreeAt = m_boardsFreeAt = SimTime{};
}

} // namespace es1wr
