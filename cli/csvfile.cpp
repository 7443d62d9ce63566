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
    const int fd = RegularFile::open(m_path, O_WRONLY | O_APPEND | O_CREAT, 0666, why);
    if (fd < 0)
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_size == 0 && !m_header.isEmpty())
        return writeWhole(m_header.toUtf8() + '\n', why);
    m_headerDiffers = !m_header.isEmpty() && firstLine() != m_header.toUtf8();
    return true;
}

QByteArray CsvFile::firstLine() const {
    // Read through a descriptor of its own: the one written may be write-only. What cannot be read is no header.
    QString why;
    const int fd = RegularFile::open(m_path, O_RDONLY, 0, &why);
    if (fd < 0)
        return {};
    QByteArray line(m_header.toUtf8().size() + 1, '\0');
    const ssize_t n = ::pread(fd, line.data(), static_cast<size_t>(line.size()), 0);
    ::close(fd);
    line.truncate(n > 0 ? n : 0);
    const qsizetype end = line.indexOf('\n');
    return end < 0 ? line : line.left(end);
}

bool CsvFile::write(const QString& line, QString* why) {
    return writeWhole(line.toUtf8() + '\n', why);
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
