// Where a held line is served: a socket named by the device's identity, in the service's folder or the user's.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace es1wr {

// A line is one device whatever name it is reached by (/dev/serial/by-id/..., a symlink, /dev/ttyUSB0): its socket
// is named by the device number, tty-MAJOR-MINOR.sock. The service serves in /run/es1wr (made by systemd, group of
// the serial lines), a user's program in $XDG_RUNTIME_DIR/es1wr (made here, 0700). Without XDG_RUNTIME_DIR a user's
// program serves nobody: a folder in /tmp could be made first by anyone.
class SocketPath {
public:
    enum class Scope { User, Service };

    static constexpr mode_t kUserFolderMode = 0700;
    static constexpr mode_t kServiceFolderMode = 0750;
    static constexpr mode_t kUserSocketMode = 0600;
    static constexpr mode_t kServiceSocketMode = 0660;

    // The folders of this process: $XDG_RUNTIME_DIR/es1wr (none without XDG_RUNTIME_DIR) and /run/es1wr (or
    // $RUNTIME_DIRECTORY, the one folder systemd made for the service, when it names one).
    SocketPath();
    // Other folders (tests); an empty user folder stands for none.
    SocketPath(QString userFolder, QString serviceFolder);

    QString folder(Scope scope) const { return scope == Scope::User ? m_userFolder : m_serviceFolder; }

    // The socket's name for a device: tty-MAJOR-MINOR.sock, from stat() of the device (links followed). None for
    // what is not there or not a character device, with the reason in error.
    static std::optional<QString> socketName(const QString& device, QString* error = nullptr);

    // Where a holder of the device serves it in the scope, the folder made (or its mode made right) on the way.
    // None when the scope has no folder, the folder cannot be used, or the device has no identity.
    std::optional<QString> serveAt(const QString& device, Scope scope, QString* error = nullptr) const;

    // Where a program looks for a holder of the device: its own folder first, then the service's. Only sockets that
    // are there are listed.
    QStringList servedAt(const QString& device) const;

    static mode_t folderMode(Scope scope) { return scope == Scope::User ? kUserFolderMode : kServiceFolderMode; }
    static mode_t socketMode(Scope scope) { return scope == Scope::User ? kUserSocketMode : kServiceSocketMode; }

private:
    bool prepareFolder(Scope scope, QString* error) const;

    QString m_userFolder;
    QString m_serviceFolder;
};

} // namespace es1wr
