// Decodes what a termios line with INPCK|PARMRK delivers: plain bytes, doubled 0xFF, and marked bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "paritymarkdecoder.h"

namespace es1wr {

int ParityMarkDecoder::feed(uint8_t raw, Symbol out[2]) {
    switch (m_state) {
    case State::Plain:
        if (raw == 0xFF) {
            m_state = State::Escape;
            return 0;
        }
        out[0] = {raw, false};
        return 1;
    case State::Escape:
        if (raw == 0x00) {
            m_state = State::Marked;
            return 0;
        }
        m_state = State::Plain;
        if (raw == 0xFF) {
            out[0] = {0xFF, false};
            return 1;
        }
        // A lone 0xFF (a line that does not double it): keep both bytes as they came.
        out[0] = {0xFF, false};
        out[1] = {raw, false};
        return 2;
    case State::Marked:
        m_state = State::Plain;
        out[0] = {raw, true};
        return 1;
    }
    return 0;
}

} // namespace es1wr
