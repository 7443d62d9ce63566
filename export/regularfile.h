// Files named on the command line or in a configuration opened without ever waiting: only regular files are taken.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace es1wr {

class RegularFile {
public:
    // Opens path with flags (O_CLOEXEC and O_NOCTTY added), refusing a FIFO, a directory, a device or a socket
    // (also behind a symbolic link) without opening it, or without waiting on it when it took that place meanwhile.
    // The descriptor is a blocking one; -1 and why ("a FIFO, not a regular file", or the system's reason).
    static int open(const QString& path, int flags, mode_t mode, QString* why);
    // The whole of a small regular file; nothing and why when it cannot be read or is longer than longest bytes.
    static std::optional<QByteArray> read(const QString& path, qint64 longest, QString* why);
    // What a file of this mode is, in words: "a FIFO", "a directory", …
    static QString kind(mode_t mode);
};

} // namespace es1wr
