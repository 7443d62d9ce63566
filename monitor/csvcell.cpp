// The one writer of a CSV text cell, for every CSV the programs write (read/watch, history, the chart's export).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/csvcell.h"

namespace es1wr {

QString CsvCell::text(const QString& value) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    const bool formula = !value.isEmpty() && kFormulaStarts.contains(value.front());
    if (!formula && !value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value;
    return QStringLiteral("\"") + (formula ? QStringLiteral("'") : QString()) +
           QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace es1wr
