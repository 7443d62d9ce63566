// Why a sensor that is on its line gave no reading in a poll cycle.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>

namespace es1wr {

enum class ReadFailure {
    NoReply, // a reply did not come whole, or the alarm answer was neither 0 nor 1
    BadCrc,  // the ROM code or the scratchpad came whole but failed its CRC-8
    // The scratchpad passed its CRC-8 but holds a temperature outside -55..+125 °C, which no such sensor measures.
    Impossible,
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::ReadFailure)
