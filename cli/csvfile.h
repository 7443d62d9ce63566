// The --output file of watch: CSV lines appended, each written through at once, opened again after logrotate.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace es1wr {

class CsvFile {
public:
    CsvFile(const QString& path, const QString& header) : m_path(path), m_header(header) {}
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Opens (again) for appending, creating the file if need be (mode 0666 less the umask); writes the header
    // when the file is empty. Only a regular file is taken: a FIFO, a device or a directory is refused without
    // waiting on it. False with the reason in why.
    // A file begun by an earlier release keeps the columns its header names: a line then carries those fields
    // alone, in the header's order, so that old and new lines stay under one header.
    bool open(QString* why);
    // One line, whole or not at all: what a full disk (or a file size limit) let through of it is cut off again,
    // so that the next line starts where this one would have. False with the reason in why.
    bool write(const QString& line, QString* why);
    const QString& path() const { return m_path; }
    // The file was begun under an older header of ours, whose columns its lines keep.
    bool keepsOlderColumns() const { return m_columns.has_value(); }

private:
    // The fields of a CSV line, each as written (quotes kept).
    static QStringList fields(const QString& line);
    bool writeWhole(const QByteArray& bytes, QString* why);
    // Which of our fields the file's header names, in its order; empty when it is ours or not a header of ours.
    std::optional<std::vector<qsizetype>> columnsOf(const QString& firstLine) const;

    QString m_path;
    QString m_header;
    // open() comes from the main thread (SIGHUP), write() from the thread that polls the line.
    std::mutex m_mutex;
    int m_fd = -1;
    std::optional<std::vector<qsizetype>> m_columns; // of a file begun under another header
};

} // namespace es1wr
