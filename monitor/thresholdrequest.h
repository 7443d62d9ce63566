// A threshold change the user confirmed, as numbers, for the poll cycle to write at its fixed point.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/thresholds.h"
#include "monitor/sensorplace.h"

#include <QMetaType>
#include <optional>

namespace es1wr {

struct ThresholdRequest {
    int channel = 0;
    Thresholds thresholds;
    // The sensor keeps the threshold it holds, whatever the number here (a command that names only one of them).
    bool keepTh = false;
    bool keepTl = false;
    // The sequence of the last reading the user saw: the request goes only to the sensor that reading came from.
    quint64 basedOn = 0;
    // That sensor and where it was read; the monitor fills it in from basedOn when the request comes.
    std::optional<SensorPlace> confirmedOn;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::ThresholdRequest)
