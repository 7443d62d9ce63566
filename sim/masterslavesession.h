// The board as a slave on the nine-bit bus: address, length byte, request; 0x06 acknowledgement; pending reply.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/firmware.h"
#include "sim/simtime.h"

#include <cstdint>
#include <vector>

namespace es1wr {

class MasterSlaveSession {
public:
    static constexpr std::uint8_t kAck = 0x06;
    static constexpr std::uint8_t kDefaultAddress = 128;
    static constexpr int kMaxRequest = 127;

    explicit MasterSlaveSession(Firmware& firmware) : m_firmware(firmware) {}

    std::uint8_t address() const { return m_address; }
    void setAddress(std::uint8_t address) { m_address = address; }

    // A byte with the ninth bit set. Our own address gets the pending reply at once.
    std::vector<std::uint8_t> onAddress(std::uint8_t address, SimTime now);
    // A byte with the ninth bit clear. The last byte of a good request to us gets the acknowledgement.
    std::vector<std::uint8_t> onData(std::uint8_t byte, SimTime now);

    // Inside a frame: after an address byte, until its request is complete.
    bool midFrame() const { return m_state != State::Idle; }
    void abandonFrame() { m_state = State::Idle; }
    bool hasPending() const { return !m_pending.empty(); }

private:
    enum class State { Idle, AwaitLength, Request };

    std::vector<std::uint8_t> finishRequest(SimTime now);

    Firmware& m_firmware;
    std::uint8_t m_address = kDefaultAddress;
    State m_state = State::Idle;
    bool m_forUs = false;
    int m_remaining = 0;
    std::vector<std::uint8_t> m_request;
    std::vector<std::uint8_t> m_pending;
};

} // namespace es1wr
