// Temperatures in °F for a user who asks for them: the one place where °C become °F and °F thresholds whole °C.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/fahrenheit.h"

#include "monitor/thresholdnumber.h"

#include <cstdlib>

namespace es1wr {

std::optional<Fahrenheit::Threshold> Fahrenheit::threshold(qint64 thousandths) {
    const qint64 ninths = (thousandths - 32000) * 5; // °C × 9000
    const qint64 whole = (ninths < 0 ? -1 : 1) * ((std::llabs(ninths) * 2 + 9000) / 18000);
    if (whole < ThresholdNumber::kMin || whole > ThresholdNumber::kMax)
        return std::nullopt;
    return Threshold{static_cast<int8_t>(whole), static_cast<double>(ninths) / 9000.0, ninths % 9000 != 0};
}

} // namespace es1wr
