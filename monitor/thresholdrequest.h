// A threshold change the user confirmed, as texts, for the poll cycle to convert and write at its fixed point.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <QString>

namespace es1wr {

struct ThresholdRequest {
    int channel = 0;
    QString th;
    QString tl;
    // The sequence of the last reading the user saw: a request from before the sensor went away is dropped.
    quint64 basedOn = 0;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::ThresholdRequest)
