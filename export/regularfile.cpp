// Files named on the command line or in a configuration opened without ever waiting: only regular files are taken.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace es1wr {

namespace {
QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

QString RegularFile::kind(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return S_ISREG(mode) ? QStringLiteral("a regular file") : QStringLiteral("no regular file");
}

int RegularFile::open(const QString& path, int flags, mode_t mode, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at first, so that a device is never opened (a serial line's open alone raises its DTR) ...
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = kind(st.st_mode) + QStringLiteral(", not a regular file");
        return -1;
    }
    // ... and opened without waiting, should a FIFO have taken its place since: opening one waits for its other end.
    const int fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0) {
        *why = systemReason(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = kind(st.st_mode) + QStringLiteral(", not a regular file");
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        *why = systemReason(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<QByteArray> RegularFile::read(const QString& path, qint64 longest, QString* why) {
    const int fd = open(path, O_RDONLY, 0, why);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[4096];
    while (text.size() <= longest) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = systemReason(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    if (text.size() > longest) {
        *why = QStringLiteral("longer than %1 bytes").arg(longest);
        return std::nullopt;
    }
    return text;
}

} // namespace es1wr
