// The --output file of watch: CSV lines appended, each written through at once, opened again after logrotate.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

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
    bool open(QString* why);
    // One line, whole or not at all: what a full disk (or a file size limit) let through of it is cut off again,
    // so that the next line starts where this one would have. False with the reason in why.
    bool write(const QString& line, QString* why);
    const QString& path() const { return m_path; }
    // The file had lines before, under a header other than this program's (an older es1wr's, with fewer columns).
    bool headerDiffers() const { return m_headerDiffers; }

private:
    bool writeWhole(const QByteArray& bytes, QString* why);
    QByteArray firstLine() const;

    QString m_path;
    QString m_header;
    int m_fd = -1;
    bool m_headerDiffers = false;
};

} // namespace es1wr
