// The board's receive side in one place: routes each byte to point-to-point or master-slave handling.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/commandparser.h"
#include "sim/firmware.h"
#include "sim/masterslavesession.h"
#include "sim/simtime.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace es1wr {

enum class LinkMode {
    Auto,         // pseudo-terminal: a byte 0x80..0xFF is an address, anything else outside a frame is point to point
    PointToPoint, // plain byte stream
    MasterSlave,  // the ninth bit marks addresses
};

class BoardEngine {
public:
    explicit BoardEngine(LinkMode mode = LinkMode::Auto) : m_mode(mode), m_session(m_firmware) {}
    BoardEngine(const BoardEngine&) = delete;
    BoardEngine& operator=(const BoardEngine&) = delete;

    // One received byte (ninthBit only counts in MasterSlave mode); gives the bytes to send back.
    std::vector<std::uint8_t> receive(std::uint8_t byte, bool ninthBit, SimTime now);
    std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, SimTime now);

    Firmware& firmware() { return m_firmware; }
    MasterSlaveSession& session() { return m_session; }
    LinkMode mode() const { return m_mode; }

    // A silent board hears nothing and answers nothing.
    bool silent() const { return m_silent; }
    void setSilent(bool silent) { m_silent = silent; }
    // Throws away the next non-empty answer (a reply, an acknowledgement or a pending reply).
    void dropNextReply() { m_dropNext = true; }
    bool dropPending() const { return m_dropNext; }
    // The last byte went to master-slave handling (its reply is paced at 11 bits a byte).
    bool lastFramed() const { return m_lastFramed; }
    // When the answer to the last byte may leave: once the board has done the 1-Wire work of the commands it
    // carried out, after whatever work it was still busy with.
    SimTime lastReadyAt() const { return m_readyAt; }
    // The 1-Wire work that the last byte started.
    std::chrono::microseconds lastWork() const { return m_lastWork; }

    // On a bus of several boards only one may answer point to point; the others ignore bytes outside frames.
    void setAnswersPointToPoint(bool answers) { m_answersPointToPoint = answers; }

    // A master-slave frame waits for its next byte. A half point-to-point request needs no such care: the next
    // request's first byte cannot continue it, so it ends it (see docs/sim.md).
    bool midFrame() const { return m_session.midFrame(); }
    // Forgets a half-received request: a frame cut by a mode switch (after the frame gap) or by a new line.
    void abandonRequest();

private:
    std::vector<std::uint8_t> pointToPoint(std::uint8_t byte, SimTime now);

    LinkMode m_mode;
    Firmware m_firmware;
    MasterSlaveSession m_session;
    CommandParser m_parser;
    bool m_silent = false;
    bool m_dropNext = false;
    bool m_lastFramed = false;
    bool m_answersPointToPoint = true;
    SimTime m_busyUntil{};
    SimTime m_readyAt{};
    std::chrono::microseconds m_lastWork{0};
};

} // namespace es1wr
