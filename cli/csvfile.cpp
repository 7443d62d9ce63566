// The --output file of watch: CSV lines appended, each written through at once, opened again after logrotate.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/csvfile.h"

#include "export/regularfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace es1wr {

CsvFile::~CsvFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CsvFile::open(QString* why) {
    std::lock_guard lock(m_mutex);
    const int fd = RegularFile::open(m_path, O_WRONLY | O_APPEND | O_CREAT, 0666, why);
    if (fd < 0)
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_columns.reset();
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_size == 0 && !m_header.isEmpty())
        return writeWhole(m_header.toUtf8() + '\n', why);
    // The first line of a file that has lines already; one that cannot be read is written to as it is.
    QString ignored;
    const int reader = RegularFile::open(m_path, O_RDONLY, 0, &ignored);
    if (reader >= 0) {
        QByteArray first(4096, '\0');
        const ssize_t n = ::pread(reader, first.data(), static_cast<size_t>(first.size()), 0);
        ::close(reader);
        first.truncate(n > 0 ? n : 0);
        const qsizetype end = first.indexOf('\n');
        if (end >= 0)
            m_columns = columnsOf(QString::fromUtf8(first.left(end)));
    }
    return true;
}

std::optional<std::vector<qsizetype>> CsvFile::columnsOf(const QString& firstLine) const {
    if (m_header.isEmpty() || firstLine == m_header)
        return std::nullopt;
    const QStringList ours = m_header.split(u',');
    std::vector<qsizetype> columns;
    for (const QString& name : firstLine.split(u',')) {
        const qsizetype i = ours.indexOf(name);
        if (i < 0)
            return std::nullopt; // not a header of ours: a line of data, or someone else's file
        columns.push_back(i);
    }
    return columns;
}

QStringList CsvFile::fields(const QString& line) {
    QStringList out;
    QString field;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == u'"')
            quoted = !quoted; // a doubled quote inside a field toggles twice
        if (c == u',' && !quoted) {
            out << field;
            field.clear();
            continue;
        }
        field += c;
    }
    out << field;
    return out;
}

bool CsvFile::write(const QString& line, QString* why) {
    std::lock_guard lock(m_mutex);
    if (!m_columns)
        return writeWhole(line.toUtf8() + '\n', why);
    const QStringList all = fields(line);
    QStringList kept;
    for (const qsizetype i : *m_columns)
        kept << all.value(i);
    return writeWhole(kept.join(u',').toUtf8() + '\n', why);
}

bool CsvFile::writeWhole(const QByteArray& bytes, QString* why) {
    // Appended at the end, wherever another writer left it: that is where a cut goes back to.
    const off_t start = ::lseek(m_fd, 0, SEEK_END);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            done += n;
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        *why = QString::fromLocal8Bit(std::strerror(error));
        if (done > 0 && (start < 0 || ::ftruncate(m_fd, start) != 0))
            *why += QStringLiteral("; a part of the line stays in the file (%1)")
                        .arg(QString::fromLocal8Bit(std::strerror(start < 0 ? EIO : errno)));
        return false;
    }
    return true;
}

} // namespace es1wr
