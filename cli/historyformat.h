// The rows and events of the history as text for people, JSON (one object a line) or CSV (with a header line).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "history/historyrecord.h"

namespace es1wr {

class HistoryFormat {
public:
    HistoryFormat(CliOptions::Format format, bool fahrenheit) : m_format(format), m_fahrenheit(fahrenheit) {}

    QString rowHeader() const;
    QString row(const HistoryRow& r) const;
    QString eventHeader() const;
    QString event(const HistoryEvent& e) const;

private:
    QString time(qint64 msecs) const;
    QString temperature(double celsius) const;

    CliOptions::Format m_format;
    bool m_fahrenheit;
};

} // namespace es1wr
