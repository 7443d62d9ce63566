// The line between the program and the boards, both ways at the baud rate: when each byte is on the wire, and two
// ends driving the master-slave bus at once (a collision).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardengine.h"
#include "sim/simtime.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace es1wr {

class Wire {
public:
    // A byte that has fully crossed the wire: at is when its stop bit ended.
    struct Byte {
        std::uint8_t value = 0;
        bool ninthBit = false;
        SimTime at{};
    };

    // Who drove the line, from when until when. board: its address; program: the address of its frame (-1 when
    // it was not inside one).
    struct Span {
        SimTime from{};
        SimTime until{};
        int address = -1;
        bool program = false;
        std::uint64_t id = 0;
        std::vector<std::uint64_t> hit; // the spans of the other side it has been counted against
    };
    struct Collision {
        Span first;  // the one on the wire first
        Span second; // the one that came on top of it
    };

    // mode: the line's (Auto on a pseudo-terminal, where a byte 0x80..0xFF is an address); frameGap: silence after
    // which a half-sent frame is over, as the boards take it. realLine: a serial device, whose bytes have crossed a
    // real wire when they are read; a pseudo-terminal's come at once and are paced here.
    Wire(LinkMode mode, std::chrono::milliseconds frameGap, bool realLine = false)
        : m_mode(mode), m_frameGap(frameGap), m_realLine(realLine) {}

    // The time of one character: start, 8 data bits, the ninth bit in master-slave, stop.
    static SimClock::duration characterTime(int baud, bool framed);

    // A byte the program wrote, seen at readAt: it crosses the wire after the bytes before it, back to back.
    void fromProgram(std::uint8_t value, bool ninthBit, SimTime readAt, int baud);
    // When the next byte of the program will have arrived; empty when none is under way.
    std::optional<SimTime> nextArrival() const;
    // The next byte of the program that has arrived by now.
    std::optional<Byte> arrive(SimTime now);

    // Bytes a board sends, ready at readyAt: they follow the bytes still going out, back to back. board: its
    // address; -1 for noise, which takes the wire's time but is no driver that collides.
    void fromBoard(const std::vector<std::uint8_t>& bytes, SimTime readyAt, int baud, bool framed, int board);
    // The next byte towards the program, with the time it has crossed the wire; empty when none is due.
    const Byte* nextOut() const { return m_out.empty() ? nullptr : &m_out.front(); }
    void popOut() { m_out.pop_front(); }
    // When the boards' side of the wire is free again.
    SimTime boardsFreeAt() const { return m_boardsFreeAt; }

    // The collisions found since the last call.
    std::vector<Collision> takeCollisions() { return std::exchange(m_collisions, {}); }

    // A hang-up: nothing is under way any more.
    void clear();

private:
    bool framedByte(std::uint8_t value, bool ninthBit, SimTime from);
    // A span of one side, checked against the other side's.
    void drive(Span& span, std::deque<Span>& other);
    void forget(SimTime before);

    LinkMode m_mode;
    std::chrono::milliseconds m_frameGap;
    bool m_realLine;
    // The program's frames as the boards see them: an address, its length byte, that many request bytes.
    enum class Frame { Idle, AwaitLength, Request } m_frame = Frame::Idle;
    int m_remaining = 0;
    int m_frameAddress = -1;
    SimTime m_lastIn{};

    std::deque<Byte> m_in;
    SimTime m_programFreeAt{};
    std::deque<Byte> m_out;
    SimTime m_boardsFreeAt{};
    std::deque<Span> m_programSpans;
    std::deque<Span> m_boardSpans;
    std::uint64_t m_ids = 0;
    std::vector<Collision> m_collisions;
};

} // namespace es1wr
