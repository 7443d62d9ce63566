// PARMRK escape sequences back into bytes with their ninth bit.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/parmrkdecoder.h"

namespace es1wr {

void ParmrkDecoder::feed(std::uint8_t byte, const Sink& sink) {
    switch (m_state) {
    case State::Plain:
        if (byte == 0xFF)
            m_state = State::Escape;
        else
            sink(byte, false);
        return;
    case State::Escape:
        if (byte == 0xFF) {
            m_state = State::Plain;
            sink(0xFF, false);
        } else if (byte == 0x00) {
            m_state = State::Marked;
        } else {
            // Not a marking the kernel makes; keep the byte rather than lose it.
            m_state = State::Plain;
            sink(byte, false);
        }
        return;
    case State::Marked:
        m_state = State::Plain;
        if (byte != 0x00) // no slave is called 0: a marked 0 is a break or framing error
            sink(byte, true);
        return;
    }
}

} // namespace es1wr
