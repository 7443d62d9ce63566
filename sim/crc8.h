// Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, reflected 0x8C, initial 0) of ROM codes and scratchpads.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

namespace es1wr {

std::uint8_t dallasCrc8(std::span<const std::uint8_t> bytes);

} // namespace es1wr
