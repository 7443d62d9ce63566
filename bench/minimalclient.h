// The yardstick of the benchmarks: a minimal blocking client that sends the program's cycle through the link
// library, and the cycle's wire time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "link/linktransport.h"
#include "link/lnkio/lnkio.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>

namespace es1wr {

// The cycle's bytes with nothing but the link library and plain blocking reads: the yardstick for the
// program's cycle. Point to point: K V, then per channel L S R A M C; master-slave: the same requests framed
// by LinkExchange, the acknowledgement, the 10 ms pause, and the poll for the reply.
class MinimalClient {
public:
    MinimalClient(int mode, int address) : m_masterSlave(mode != 0), m_address(address) {}

    // One cycle; false when a reply did not come whole.
    bool cycle() {
        bool ok = true;
        if (m_masterSlave) {
            uint8_t flush[2] = {0, 0};
            std::memcpy(m_buf, flush, sizeof flush);
            ::LinkExchange(m_address, m_buf);
        } else {
            while (::LinkGetByte() >= 0) {
            }
        }
        ok &= query({'K'}, 1) && m_reply[0] == 1;
        ok &= query({'V'}, 2);
        for (uint8_t ch = 0; ch < 2; ++ch) {
            ok &= query({'!', 'L', ch}, 16);
            std::vector<uint8_t> match{'!', 'M', ch};
            match.insert(match.end(), m_reply, m_reply + 16); // the ROM code's nibbles as they came
            ok &= query({'!', 'S', ch}, 1);
            ok &= query({'!', 'W', ch, 1, 0x0E, 0x0B, '!', 'R', ch, 9}, 18);
            ok &= query({'!', 'A', ch}, 1);
            ok &= query(match, 1);
            ok &= query({'!', 'W', ch, 1, 0x04, 0x04}, 0);
        }
        return ok;
    }

private:
    bool query(const std::vector<uint8_t>& request, int n) {
        if (m_masterSlave) {
            m_buf[0] = 1;
            m_buf[1] = uint8_t(request.size());
            std::memcpy(m_buf + 2, request.data(), request.size());
            ::LinkExchange(m_address, m_buf);
            if (m_buf[0] != 1 || m_buf[1] != LinkTransport::kAck)
                return false;
            if (n == 0)
                return true;
            std::this_thread::sleep_for(LinkTransport::kAckWait);
            m_buf[0] = uint8_t(n);
            m_buf[1] = 0;
            const bool whole = ::LinkExchange(m_address, m_buf) == n;
            std::memcpy(m_reply, m_buf + 1, size_t(n));
            return whole;
        }
        for (uint8_t b : request)
            ::LinkPutByte(b);
        for (int got = 0; got < n;) {
            const int b = ::LinkGetByte();
            if (b >= 0) {
                m_reply[got++] = uint8_t(b);
                continue;
            }
            pollfd p{::LinkGetWaitHandle(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                return false;
        }
        return true;
    }

    bool m_masterSlave;
    int m_address;
    uint8_t m_buf[LinkTransport::kCommBufSize] = {};
    uint8_t m_reply[LinkTransport::kCommBufSize] = {};
};

// Requests and reply lengths of the cycle with both sensors present, for its wire time.
struct Query {
    int request;
    int reply; // 0: one-way
};
inline const std::vector<Query> kCycle = {{1, 1}, {1, 2},  {3, 16}, {3, 1},   {10, 18}, {3, 1},  {19, 1},
                                          {6, 0}, {3, 16}, {3, 1},  {10, 18}, {3, 1},   {19, 1}, {6, 0}};

// Every byte both ways at the baud rate; master-slave adds the address and length bytes, the
// acknowledgement, the address alone that polls for a reply, the 10 ms pause, and the flush's address.
inline double wireMs(const LinkSettings& s) {
    const double c = std::chrono::duration<double, std::milli>(characterTime(s)).count();
    const double pause = std::chrono::duration<double, std::milli>(LinkTransport::kAckWait).count();
    double ms = s.masterSlave() ? c : 0;
    for (const Query& q : kCycle)
        ms += s.masterSlave() ? (2 + q.request + 1) * c + (q.reply > 0 ? pause + (1 + q.reply) * c : 0)
                              : (q.request + q.reply) * c;
    return ms;
}

} // namespace es1wr
