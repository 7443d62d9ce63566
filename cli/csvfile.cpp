// The --output file of watch: CSV lines appended, each written through at once, opened again after logrotate.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/csvfile.h"

#include <QFile>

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
    // O_NOCTTY: a terminal named here never becomes our controlling terminal.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_size == 0 && !m_header.isEmpty())
        return writeBytes(m_header.toUtf8() + '\n', why);
    return true;
}

bool CsvFile::write(const QString& line, QString* why) {
    return writeBytes(line.toUtf8() + '\n', why);
}

bool CsvFile::writeBytes(const QByteArray& bytes, QString* why) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace es1wr
