// The receiving half of a USB serial converter: bytes off the wire wait in the chip until a packet is full or
// its latency timer runs out, and then reach the host together.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/simtime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace es1wr {

// Only the direction towards the host waits: what the host writes goes out over USB at once and leaves the
// converter at the line's rate, which a pseudo-terminal already gives us.
class UsbConverter {
public:
    // A full-speed FTDI chip sends 64-byte packets, two of them modem and line status: 62 bytes of data.
    static constexpr std::size_t kFtdiPacketData = 62;

    // When the timer starts: with the first byte of a packet (a short reply waits the whole timer), or, as on a
    // real chip, it runs all the time and starts again whenever a packet goes (status alone when idle), so a reply
    // waits for the next tick and one that spans a tick reaches the host in two pieces a timer apart.
    enum class Timer { FromFirstByte, FreeRunning };

    // A timer of 0 is no converter: every byte reaches the host the moment it has crossed the wire.
    explicit UsbConverter(std::chrono::milliseconds timer = std::chrono::milliseconds{0},
                          std::size_t packetData = kFtdiPacketData, Timer kind = Timer::FromFirstByte,
                          SimTime start = SimTime{});

    std::chrono::milliseconds timer() const { return m_timer; }
    std::size_t packetData() const { return m_packetData; }

    // A byte that has fully crossed the wire into the converter at `at`.
    void receive(std::uint8_t byte, SimTime at);
    // The bytes handed to the host by `now`, oldest first; the caller takes from the front what it could deliver.
    std::deque<std::uint8_t>& toHost(SimTime now);
    // When the bytes held now go to the host if no more come; empty when nothing is held.
    std::optional<SimTime> releaseAt() const;
    // A hang-up: whatever the chip held is lost.
    void clear();

private:
    void sendPacket(SimTime at);

    std::chrono::milliseconds m_timer;
    std::size_t m_packetData;
    Timer m_kind;
    SimTime m_lastPacket; // free-running: the timer started again then
    std::vector<std::uint8_t> m_held;
    SimTime m_releaseAt{};
    std::deque<std::uint8_t> m_toHost;
};

} // namespace es1wr
