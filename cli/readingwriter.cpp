// watch's lines: each reading of a board that answers, to stdout or appended to the --output file.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/readingwriter.h"

#include "cli/clilog.h"
#include "monitor/outsidetext.h"

#include <cstdio>

namespace es1wr {

ReadingWriter::ReadingWriter(const ReadingFormat& format, CsvFile* file) : m_format(format), m_file(file) {}

void ReadingWriter::print(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void ReadingWriter::start() {
    if (!m_file && !m_format.readingHeader().isEmpty())
        print(m_format.readingHeader());
}

void ReadingWriter::cycle(const CycleResult& result) {
    if (!result.answering())
        return;
    for (const auto& r : result.readings) {
        if (!r)
            continue;
        const QString line = m_format.reading(result, *r, true);
        if (!m_file) {
            print(line);
            continue;
        }
        // A line that cannot be written whole (a full disk) is dropped: said once, and counted when lines go in
        // again.
        QString why;
        if (!m_file->write(line, &why)) {
            if (m_dropped++ == 0)
                qCWarning(lcCli).noquote()
                    << QStringLiteral("cannot write to %1: %2; lines are dropped until it takes them again")
                           .arg(OutsideText::printable(m_file->path()), why);
        } else if (m_dropped > 0) {
            qCWarning(lcCli).noquote() << QStringLiteral("writing to %1 again; %2 lines were dropped")
                                              .arg(OutsideText::printable(m_file->path()), QString::number(m_dropped));
            m_dropped = 0;
        }
    }
}

} // namespace es1wr
