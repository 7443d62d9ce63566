// watch's lines: each reading of a board that answers, to stdout or appended to the --output file.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/csvfile.h"
#include "cli/readingformat.h"
#include "monitor/cyclesink.h"

#include <memory>

namespace es1wr {

class ReadingWriter : public CycleSink {
public:
    // file: the --output file (opened), or null for stdout.
    ReadingWriter(const ReadingFormat& format, CsvFile* file);
    // The header line on stdout (a file writes its own when it starts one).
    void start();
    void cycle(const CycleResult& result) override;

    static void print(const QString& line);

private:
    const ReadingFormat& m_format;
    CsvFile* m_file;
    qint64 m_dropped = 0; // lines not written to the file since the last one that was
};

} // namespace es1wr
