// The one read loop of the virtual board: the line, standard input and control clients all read through it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace es1wr {

// What one source may deliver per wake-up of the serving loop.
constexpr std::size_t kReadBudget = 65536;

// Reads what fd has waiting, piece by piece, until it would block or about budget bytes came (so one busy source
// cannot starve the others; poll() reports the rest). False on end of file or an error: the other side is gone.
bool readAvailable(int fd, std::size_t budget, const std::function<void(std::span<const std::uint8_t>)>& take);

} // namespace es1wr
