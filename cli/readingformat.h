// Readings and scanned boards as text for people, JSON (one object a line) or CSV (with a header line).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "monitor/cycleresult.h"

#include <QString>

#include <optional>

namespace es1wr {

class ReadingFormat {
public:
    ReadingFormat(CliOptions::Format format, bool fahrenheit) : m_format(format), m_fahrenheit(fahrenheit) {}

    // The CSV header of readings; empty for the other formats.
    QString readingHeader() const;
    // One reading of one channel; withTime puts the time first in text (a watch's lines).
    QString reading(const CycleResult& cycle, const SensorReading& r, bool withTime) const;

    QString boardHeader() const;
    // A board a scan found: address, release and its sensors' ROM codes; a sensor not read (or the sensors of a
    // board that did not answer its check) is told from no sensor in every format.
    QString board(const CycleResult& cycle) const;
    // The last line of a scan that lost the line, so that a consumer of standard output alone tells it from a
    // complete one: text "scan incomplete: …"; JSON {"scan":"incomplete","reason",…,"next_address","not_asked"};
    // CSV a row with no address, the reason in the name column. next is the first address not asked (none when
    // every address had been asked).
    QString scanIncomplete(const QString& reason, std::optional<int> next, qsizetype notAsked) const;

    static QString jsonString(const QString& text);

private:
    QString temperature(double celsius) const;
    QString release(const CycleResult& cycle) const;

    CliOptions::Format m_format;
    bool m_fahrenheit;
};

} // namespace es1wr
