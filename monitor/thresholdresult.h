// What became of a threshold request: written and read back, unchanged, refused, dropped, or not written.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace es1wr {

struct ThresholdResult {
    enum class Outcome {
        Written,    // written and copied, and the next read of the sensor's scratchpad shows the new TH and TL
        Refused,    // what the user typed is not an integer of -128..127, the sensor's EEPROM had its copies, or the
                    // device is no thermometer whose thresholds this program writes
        Dropped,    // the sensor, the board or the line changed before the write: nothing written
        Unchanged,  // the sensor holds these TH and TL already: nothing written, no EEPROM copy spent
        NotWritten, // the board or the sensor did not confirm a step, or the read-back shows other values
    };
    int channel = 0;
    Outcome outcome = Outcome::Written;
    QString reason; // for every outcome but Written, in words ("TH 200 is outside -128…127: nothing written")
    int th = 0;     // the values asked for: written (Written), held already (Unchanged), meant (NotWritten)
    int tl = 0;
    bool operator==(const ThresholdResult&) const = default;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::ThresholdResult)
