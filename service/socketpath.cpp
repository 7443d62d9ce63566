// Where a held line is served.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/socketpath.h"

#include "service/servicelog.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace es1wr {

namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// strerror answers in the locale's encoding, hence fromLocal8Bit rather than UTF-8.
QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// An empty result means there is no user folder: prepareFolder() then fails and servedAt() skips
// it. A relative value counts as unset, since it would point elsewhere with every working
// directory.
QString userFolderOfProcess() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || runtime.front() != '/')
        return {};
    return QFile::decodeName(runtime) + QStringLiteral("/es1wr");
}

// systemd names the folder it made for the service (RuntimeDirectory=es1wr) in RUNTIME_DIRECTORY; elsewhere the
// service's folder is the one the unit asks for.
QString serviceFolderOfProcess() {
    const QByteArray runtime = qgetenv("RUNTIME_DIRECTORY");
    // systemd joins several folders with colons, so a value with a colon is not one usable path.
    if (runtime.isEmpty() || runtime.front() != '/' || runtime.contains(':'))
        return QStringLiteral("/run/es1wr");
    return QFile::decodeName(runtime);
}

} // namespace

// The environment is read once, here; a later change to it does not move the folders of this
// object.
SocketPath::SocketPath() : SocketPath(userFolderOfProcess(), serviceFolderOfProcess()) {}

SocketPath::SocketPath(QString userFolder, QString serviceFolder)
    : m_userFolder(std::move(userFolder)), m_serviceFolder(std::move(serviceFolder)) {}

// The name comes from the device number, not the path, so every link to a line leads to the same
// socket: stat follows links, and a device 188:0 gives tty-188-0.sock under any name.
std::optional<QString> SocketPath::socketName(const QString& device, QString* error) {
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(device, errnoText(errno)));
        return std::nullopt;
    }
    if (!S_ISCHR(st.st_mode)) {
        setError(error, QStringLiteral("%1: not a serial line").arg(device));
        return std::nullopt;
    }
    return QStringLiteral("tty-%1-%2.sock").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
}

bool SocketPath::prepareFolder(Scope scope, QString* error) const {
    const QString path = folder(scope);
    if (path.isEmpty()) {
        static std::atomic_bool said{false};
        // Said once per process, whichever thread comes first; the error is still set on each
        // call.
        if (scope == Scope::User && !said.exchange(true))
            qCInfo(lcService) << "no XDG_RUNTIME_DIR: this program serves its line to no other program";
        setError(error, QStringLiteral("no folder to serve in (XDG_RUNTIME_DIR is not set)"));
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // mkdir makes the last folder only, so its parent must exist. A folder already there is
    // accepted at this step and has to pass the checks below.
    const mode_t wanted = folderMode(scope);
    // mkdir takes the umask off; the chmod below puts the mode right either way.
    if (::mkdir(name.constData(), wanted) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return false;
    }
    struct stat st {};
    // lstat sees a link as a link; stat would look through it and let S_ISDIR pass.
    if (::lstat(name.constData(), &st) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return false;
    }
    // A link or a folder of someone else's could hand our socket to them.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("%1: not a folder of this user").arg(path));
        return false;
    }
    // The mask drops the file type and keeps the permission and special bits. With 0750 wanted and
    // a umask of 0077, mkdir leaves 0700, which differs and is put right here.
    if ((st.st_mode & 07777) != wanted && ::chmod(name.constData(), wanted) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return false;
    }
    return true;
}

// The device is checked first, so a bad one creates no folder. Only the path is returned; the
// socket is not made here.
std::optional<QString> SocketPath::serveAt(const QString& device, Scope scope, QString* error) const {
    const auto name = socketName(device, error);
    if (!name || !prepareFolder(scope, error))
        return std::nullopt;
    return folder(scope) + QLatin1Char('/') + *name;
}

// The user's folder comes first in the result. A device that cannot be named gives an empty list,
// not an error.
QStringList SocketPath::servedAt(const QString& device) const {
    QStringList found;
    const auto name = socketName(device);
    if (!name)
        return found;
    for (const QString& dir : {m_userFolder, m_serviceFolder}) {
        if (dir.isEmpty())
            continue;
        const QString path = dir + QLatin1Char('/') + *name;
        struct stat st {};
        // Only the file's type is checked: a socket left by a dead holder is listed too, so the
        // caller learns by connecting whether anyone answers.
        if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            found << path;
    }
    return found;
}

} // namespace es1wr
