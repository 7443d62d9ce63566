// The link transport: the transfer buffer, the time-outs, and queries and one-way commands in both link modes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "link/linkstep.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace es1wr {

class LinkPort;

// Runs on the line's thread and blocks there for one exchange at a time; it never pauses between exchanges: the
// 10 ms a master-slave board is given between its acknowledgement and the poll for its reply is the caller's.
class LinkTransport {
public:
    static constexpr size_t kCommBufSize = 256;
    static constexpr std::chrono::milliseconds kByteTimeout{50}; // point to point: per awaited reply byte
    static constexpr std::chrono::milliseconds kAckWait{10};     // master-slave: acknowledgement to reply poll
    static constexpr uint8_t kAck = 6;
    static constexpr int kMaxStale = 4096; // point to point: most stale bytes dropped before one request

    explicit LinkTransport(LinkPort& port) : m_port(port) {}

    // The settings in force for the commands that follow: mode and baud rate of the link, the slave address.
    void setSettings(const LinkSettings& settings) { m_settings = settings; }
    const LinkSettings& settings() const { return m_settings; }
    LinkPort& port() { return m_port; }

    // Before the first command of a cycle: takes what an earlier, interrupted exchange left on the line.
    void flushRx();
    // Point to point: sends the request and awaits replyLength bytes; true when the whole reply arrived.
    bool query(std::span<const uint8_t> request, int replyLength);
    // Master-slave, the first half of a query: the request, in one exchange that wants the acknowledgement; true when
    // the board sent 0x06 alone. Its reply then waits on the board for poll(), no sooner than kAckWait later.
    bool request(std::span<const uint8_t> request);
    // Master-slave, the second half: the address alone, awaiting replyLength bytes; true when the whole reply came.
    bool poll(int replyLength);
    // One step of a board's cycle; true when its reply came whole (a Request: acknowledged; FlushRx and Send: true).
    bool run(const LinkStep& step);
    // Sends the request and awaits no reply. Master-slave: true when the board acknowledged it (0x06 alone), false
    // when it did not, so the board carried none of it out. Point to point the board confirms nothing: true.
    bool oneWay(std::span<const uint8_t> request);
    // Master-slave: the request in one exchange that wants only the acknowledgement; true when the slave sent
    // anything at all (a reply an interrupted query left pending comes before the acknowledgement). No FlushRx and
    // no poll for the reply: a bus scan waits out one time-out per silent address, not three. Point to point
    // there is no address to ask: false, nothing sent.
    bool probe(std::span<const uint8_t> request);

    // The first n reply positions as the last exchange left them: the bytes that arrived, then what earlier
    // replies left behind (the buffer is never cleared as a whole).
    std::span<const uint8_t> reply(size_t n) const {
        return std::span(m_commBuf).subspan(1, std::min(n, kCommBufSize - 1));
    }
    // How many reply bytes the last exchange received.
    int replyCount() const { return m_commBuf[0]; }

private:
    // Awaits n reply bytes, the time-out running from the end of the request's wire time.
    bool receiveBytes(int n, std::chrono::steady_clock::time_point requestEnd);
    using Clock = std::chrono::steady_clock;
    // Point to point: sends the request; gives when its last byte will have crossed the wire.
    Clock::time_point putBytes(std::span<const uint8_t> request);
    void exchange();
    void putRequest(std::span<const uint8_t> request, int replyLength);

    LinkPort& m_port;
    LinkSettings m_settings;
    // The link's one transfer buffer: a master-slave request, or the reply (byte 0 the count, then the bytes).
    std::array<uint8_t, kCommBufSize> m_commBuf{};
    // Point to point: when the bytes written so far will have left the line.
    std::chrono::steady_clock::time_point m_outputEnd;
};

} // namespace es1wr
