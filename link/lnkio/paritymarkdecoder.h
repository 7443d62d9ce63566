// Decodes what a termios line with INPCK|PARMRK delivers: plain bytes, doubled 0xFF, and marked bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace es1wr {

class ParityMarkDecoder {
public:
    struct Symbol {
        uint8_t value;
        bool marked; // arrived as \377 \0 X: the ninth bit was set (or a break / framing error)
    };

    // Feeds one raw byte; returns how many symbols it completed (0, 1 or 2) in out.
    int feed(uint8_t raw, Symbol out[2]);
    void reset() { m_state = State::Plain; }

private:
    enum class State { Plain, Escape, Marked };
    State m_state = State::Plain;
};

} // namespace es1wr
