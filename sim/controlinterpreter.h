// The run-time control language: one command a line, one "ok ..." or "error ..." line back.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardengine.h"
#include "sim/servercontrols.h"
#include "sim/simtime.h"

#include <string>
#include <string_view>
#include <vector>

namespace es1wr {

class ControlInterpreter {
public:
    ControlInterpreter(BoardEngine& engine, ServerControls& controls) : m_engine(engine), m_controls(controls) {}

    // The answer never holds a control byte, 0xFF or other non-ASCII byte: refused words are shown escaped.
    std::string execute(std::string_view line, SimTime now);
    // The model's state as one line of key=value fields (the reply to "status").
    std::string status(SimTime now);

    // Text safe to echo on one answer line: \xHH for spaces, control bytes, backslashes and bytes above 0x7E;
    // cut after limit bytes with "...".
    static std::string printable(std::string_view text, std::size_t limit);

private:
    std::string lineCommand(const std::string& verb, const std::vector<std::string>& args, SimTime now);

    BoardEngine& m_engine;
    ServerControls& m_controls;
};

} // namespace es1wr
