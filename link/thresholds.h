// A sensor's alarm thresholds as numbers: TH and TL in whole degrees Celsius, as the sensor holds them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace es1wr {

// Each threshold is one signed byte in the sensor, so the type holds exactly the values it can take (-128..127):
// a front end that has converted its text has nothing left to check. It lives beside the board commands, the
// lowest layer that takes it, so that every front end above can hand it down unchanged.
struct Thresholds {
    int8_t th = 0;
    int8_t tl = 0;
    bool operator==(const Thresholds&) const = default;
};

} // namespace es1wr
