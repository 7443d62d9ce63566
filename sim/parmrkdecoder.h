// Undoes the kernel's PARMRK marking on a space-parity line: tells address bytes (ninth bit set) from data.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

namespace es1wr {

class ParmrkDecoder {
public:
    // Called for each byte received: its value and whether its ninth bit was set.
    using Sink = std::function<void(std::uint8_t byte, bool ninthBit)>;

    // \377 \377 is a data 0xFF; \377 \0 X is X with the ninth bit set; \377 \0 \0 (a break) is dropped.
    void feed(std::uint8_t byte, const Sink& sink);
    void reset() { m_state = State::Plain; }

private:
    enum class State { Plain, Escape, Marked };
    State m_state = State::Plain;
};

} // namespace es1wr
