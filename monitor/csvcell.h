// The one writer of a CSV text cell, for every CSV the programs write (read/watch, history, the chart's export).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace es1wr {

class CsvCell {
public:
    // A text cell from outside (a name, a device path, an event's detail), as RFC 4180 quotes it: in quotes when
    // it holds a comma, a quote or a line break. A text a spreadsheet would run as a formula (one that begins
    // with =, +, -, @, a tab or a carriage return) gets a leading ' and quotes, so that it opens as the text it
    // is. Numbers are written by their writers, never through here: -1.5 stays a number.
    static QString text(const QString& value);
};

} // namespace es1wr
