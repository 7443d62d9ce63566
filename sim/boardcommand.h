// One parsed board command: "K", "V" or a line command "!" letter channel with its own bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace es1wr {

struct BoardCommand {
    enum class Kind { Check, Release, ReadRom, SkipRom, MatchRom, Write, Read, Alarm };

    Kind kind = Kind::Check;
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> data; // the ROM code of MatchRom, the bytes of Write
    std::uint8_t count = 0;         // bytes wanted by Read

    bool operator==(const BoardCommand&) const = default;
};

} // namespace es1wr
