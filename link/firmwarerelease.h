// The board's firmware release as its V reply gives it: two digit values, units first.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace es1wr {

struct FirmwareRelease {
    uint8_t units = 0; // first reply byte
    uint8_t tens = 0;  // second reply byte
    bool operator==(const FirmwareRelease&) const = default;
};

} // namespace es1wr
