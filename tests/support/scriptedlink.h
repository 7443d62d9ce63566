// A stand-in for the serial link library: replies come from a script, every call is recorded.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkport.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace es1wr {

// Point to point: the bytes put between two reads form one request; the first read after them makes the
// next scripted reply arrive (at once, or delayMs later). Master-slave: each exchange that wants a reply
// takes the next scripted reply, cut to the number of bytes it wants; an exchange that wants nothing takes none.
// With a responder, each slave keeps its own pending reply, as boards on a bus do.
// Calls may come from any one thread at a time (the monitor's, or the test's).
class ScriptedLink : public LinkPort {
public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        std::vector<uint8_t> bytes;
        int delayMs = 0;
        std::chrono::microseconds byteGap{0}; // from one byte to the next: a reply at the line's pace
    };
    struct Exchange {
        int32_t slave;
        int wanted;
        std::vector<uint8_t> request;
        int received = 0;            // reply bytes handed back
        Clock::time_point started{}; // when the exchange began and ended (to check the order of a bus's exchanges)
        Clock::time_point ended{};
    };

    // A board's reply bytes: data with its CRC-8 after it, and bytes sent as the board sends them, low nibble first.
    static std::vector<uint8_t> withCrc(std::vector<uint8_t> data);
    static std::vector<uint8_t> nibbles(const std::vector<uint8_t>& data);

    void reply(std::vector<uint8_t> bytes, int delayMs = 0, std::chrono::microseconds byteGap = {});
    // Instead of the script, a board that answers each request (or nothing). Master-slave, an answered
    // request gets the acknowledgement and its reply waits for the poll that follows.
    using Responder = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
    void respond(Responder responder);
    void silence() { reply({}); }
    // Bytes that are waiting on the line now, before any request.
    void feed(const std::vector<uint8_t>& bytes);

    void LinkOpen(int32_t port, int32_t baud, int32_t mode) override;
    void LinkExchange(int32_t slave, uint8_t* buf) override;
    int32_t LinkGetRelease() override { return release; }
    int32_t LinkGetByte() override;
    void LinkPutByte(int32_t b) override;
    void waitReadable(std::chrono::microseconds timeout) override;
    // Takes what the library would take, and notes it in devices.
    bool setDevice(int32_t port, const QString& path) override;
    // What the line says of itself: linkStatus for any port asked about (Unknown by default); for a port whose
    // userDevices entry is set and that was handed no device, that device, chosen by the user's LNKIO_COMn.
    LinkStatus status(int32_t port) override;
    LinkStatus linkStatus;
    std::array<QString, 4> userDevices; // COM1..COM4 as the user's LNKIO_COMn would name them

    int32_t release = 11;
    // What was called, in order; read them when the line is idle (or under lock()).
    std::vector<std::vector<int32_t>> opens;          // port, baud, mode of each LinkOpen
    std::vector<std::pair<int32_t, QString>> devices; // port and path of each setDevice taken
    std::vector<std::vector<uint8_t>> requests;       // point to point, in sending order
    std::vector<Exchange> exchanges;                  // master-slave, in order
    int getByteCalls = 0;
    int waits = 0; // calls of waitReadable
    size_t pendingReplies() const;
    size_t waitingBytes() const;
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

private:
    struct Timed {
        Clock::time_point at;
        uint8_t byte;
    };
    void deliverNext();
    void closeRequest();

    mutable std::recursive_mutex m_mutex;
    std::deque<Reply> m_script;
    std::deque<Timed> m_rx; // in order of arrival time
    std::vector<uint8_t> m_putRun;
    Responder m_responder;
    std::map<int32_t, std::vector<uint8_t>> m_pending; // master-slave, per slave: the reply waiting for its poll
};

} // namespace es1wr
