// The link transport: the transfer buffer, the time-outs, and queries and one-way commands in both link modes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linktransport.h"

#include "link/linklog.h"
#include "link/linkport.h"

#include <QByteArray>

#include <algorithm>
#include <thread>

namespace es1wr {

namespace {

using Clock = std::chrono::steady_clock;

QByteArray hex(std::span<const uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex(' ');
}

} // namespace

void LinkTransport::flushRx() {
    if (m_settings.masterSlave()) {
        m_commBuf[0] = 0;
        m_commBuf[1] = 0;
        exchange();
        return;
    }
    m_port.LinkGetByte();
    m_port.LinkGetByte();
}

bool LinkTransport::receiveBytes(int n, Clock::time_point requestEnd) {
    n = std::clamp(n, 1, static_cast<int>(kCommBufSize) - 1);
    // The board can answer only once the request has crossed the wire (at 1200 baud a Match ROM takes 158 ms,
    // while the write returns at once): the time-out runs from there.
    const auto deadline = std::max(Clock::now(), requestEnd) + n * kByteTimeout;
    const auto c = characterTime(m_settings);
    int count = 0;
    // Nothing can have come back before the board has the whole request: the first look is the wait.
    bool look = Clock::now() >= requestEnd;
    for (;;) {
        for (int32_t b; look && count < n && (b = m_port.LinkGetByte()) != -1;)
            m_commBuf[static_cast<size_t>(++count)] = static_cast<uint8_t>(b);
        look = true;
        // All n bytes in counts as success, also when the time-out has run out meanwhile.
        const auto now = Clock::now();
        if (count == n || now >= deadline)
            break;
        // A reply under way comes at the line's pace: sleep until its last byte is due and take the rest at once.
        // The bytes read so far came no later than now, so the last one is in by now + rest unless the line
        // hands it on late (a USB converter's latency timer); then the wait below takes it when it comes.
        const auto rest = (n - count) * c;
        if (count > 0 && rest >= std::chrono::milliseconds(1))
            std::this_thread::sleep_until(std::min(now + rest, deadline));
        else
            m_port.waitReadable(std::chrono::ceil<std::chrono::microseconds>(deadline - now));
    }
    m_commBuf[0] = static_cast<uint8_t>(count);
    return count == n;
}

bool LinkTransport::query(std::span<const uint8_t> request, int replyLength) {
    // Whatever waits now belongs to an earlier reply (a surplus, a late byte, noise): it must not become this
    // request's reply. Bounded, so a line that never stops sending cannot hold the cycle here.
    for (int i = 0; i < kMaxStale && m_port.LinkGetByte() != -1; ++i) {
    }
    qCDebug(lcFrames) << "->" << hex(request).constData();
    const bool complete = receiveBytes(replyLength, putBytes(request));
    qCDebug(lcFrames) << "<-" << hex(reply(static_cast<size_t>(m_commBuf[0]))).constData()
                      << (complete ? "" : "(incomplete)");
    return complete && m_commBuf[0] == replyLength;
}

bool LinkTransport::run(const LinkStep& step) {
    switch (step.kind) {
    case LinkStep::Kind::FlushRx:
        flushRx();
        return true;
    case LinkStep::Kind::Query:
        return query(step.bytes, step.replyLength);
    case LinkStep::Kind::Send:
        return oneWay(step.bytes);
    case LinkStep::Kind::Request:
        return request(step.bytes);
    case LinkStep::Kind::Poll:
        return poll(step.replyLength);
    }
    return false;
}

bool LinkTransport::request(std::span<const uint8_t> request) {
    putRequest(request, 1);
    exchange();
    return m_commBuf[0] == 1 && m_commBuf[1] == kAck;
}

bool LinkTransport::poll(int replyLength) {
    m_commBuf[0] = static_cast<uint8_t>(std::clamp(replyLength, 0, static_cast<int>(kCommBufSize) - 1));
    m_commBuf[1] = 0;
    exchange();
    return m_commBuf[0] == replyLength;
}

bool LinkTransport::oneWay(std::span<const uint8_t> request) {
    if (m_settings.masterSlave())
        return this->request(request);
    qCDebug(lcFrames) << "->" << hex(request).constData();
    putBytes(request);
    return true;
}

LinkTransport::Clock::time_point LinkTransport::putBytes(std::span<const uint8_t> request) {
    // The write returns once the bytes are queued; they leave the line one after the other, behind what is still
    // queued from an earlier request (a one-way command just before).
    m_outputEnd =
        std::max(Clock::now(), m_outputEnd) + static_cast<int64_t>(request.size()) * characterTime(m_settings);
    m_port.putBytes(request);
    return m_outputEnd;
}

bool LinkTransport::probe(std::span<const uint8_t> request) {
    if (!m_settings.masterSlave())
        return false;
    putRequest(request, 1);
    exchange();
    return m_commBuf[0] > 0;
}

void LinkTransport::putRequest(std::span<const uint8_t> request, int replyLength) {
    const size_t length = std::min(request.size(), kCommBufSize - 2);
    m_commBuf[0] = static_cast<uint8_t>(replyLength);
    m_commBuf[1] = static_cast<uint8_t>(length);
    std::copy_n(request.begin(), length, m_commBuf.begin() + 2);
}

void LinkTransport::exchange() {
    const auto request = std::span(m_commBuf).subspan(2, m_commBuf[1]);
    qCDebug(lcFrames).nospace() << "-> [" << m_settings.slaveAddress << "] " << hex(request).constData();
    m_port.LinkExchange(m_settings.slaveAddress, m_commBuf.data());
    qCDebug(lcFrames).nospace() << "<- [" << m_settings.slaveAddress << "] "
                                << hex(reply(static_cast<size_t>(m_commBuf[0]))).constData();
}

} // namespace es1wr
