// What became of a threshold request: written and copied to the EEPROM, refused with the reason, or dropped.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace es1wr {

struct ThresholdResult {
    enum class Outcome {
        Written, // Write Scratchpad then Copy Scratchpad went out; the next reading shows what the sensor holds
        Refused, // a text is not an integer of -128..127: nothing was written
        Dropped, // the sensor or the board went away before the write
    };
    int channel = 0;
    Outcome outcome = Outcome::Written;
    QString reason; // for Refused and Dropped, in words ("TH 200 is outside -128…127: nothing written")
    int th = 0;     // the values written, for Written
    int tl = 0;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::ThresholdResult)
