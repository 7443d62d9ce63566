// The socket is bound in a fresh 0700 directory beside the path, made 0600 there, then hard-linked into place:
// link() fails if anything is at the path, so a live board is never replaced and no one sees a wider mode.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/controlsocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace es1wr {

namespace {

// Fills address with path, or returns false when it cannot hold it. The struct is zeroed first and
// a path as long as sun_path is refused, so the copied bytes are always followed by a terminating
// zero. An empty path is refused too: on Linux a sun_path that starts with a zero byte does not
// name a file.
bool toAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Reads errno, so it has to be called before anything else can change it.
std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

ControlSocket::~ControlSocket() {
    // No descriptor means listen() was not called or failed, so whatever is at the path is not
    // ours.
    if (m_fd < 0)
        return;
    // Still listening while checking: another board's probe finds us live, so nobody swaps the path meanwhile.
    struct stat info {};
    // The path alone proves nothing; device and inode together identify the very socket that
    // listen() recorded.
    if (lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        ::unlink(m_path.c_str());
    ::close(m_fd);
}

bool ControlSocket::listen(std::string& error) {
    const std::size_t slash = m_path.rfind('/');
    // "board" gives ".", "/board" gives "/", "/run/board" gives "/run". The private directory must
    // sit in the same folder because link() and rename() do not work across file systems.
    const std::string folder = slash == std::string::npos ? "." : m_path.substr(0, slash == 0 ? 1 : slash);
    std::string privateDir = folder + "/.es1wr-sim-XXXXXX";
    sockaddr_un address{};
    // Both lengths are checked before anything is created. mkdtemp() later replaces the X's one
    // for one, so the result still holds; address is only scratch space here.
    if (!toAddress(m_path, address) || !toAddress(privateDir + "/s", address)) {
        error = "control socket path too long: " + m_path;
        return false;
    }
    if (!mkdtemp(privateDir.data())) {
        error = errorText("cannot create the control socket beside " + m_path);
        return false;
    }
    const std::string made = privateDir + "/s";
    toAddress(made, address);
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct stat info {};
    // The chain stops at its first failure, so errno still belongs to that step when the message
    // is built. chmod() comes before listen(), so nobody can connect while the mode still depends
    // on the umask.
    bool good = m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                chmod(made.c_str(), 0600) == 0 && ::listen(m_fd, 16) == 0 && lstat(made.c_str(), &info) == 0;
    if (!good)
        error = errorText("cannot listen on " + m_path);
    // A hard link shares its inode, so these numbers also identify the socket at m_path once
    // place() has linked it.
    m_device = info.st_dev;
    m_inode = info.st_ino;
    // Once linked, the socket lives on under m_path when its private name is removed. If place()
    // had to leave a socket at "/stale", the directory is not empty, so rmdir() fails and that
    // socket is kept.
    good = good && place(made, privateDir + "/stale", error);
    ::unlink(made.c_str());
    ::rmdir(privateDir.c_str());
    if (!good && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return good;
}

// Links ours to m_path and clears a dead socket out of the way if need be. Each "continue" goes
// back to link(), the only step that claims the path, so a change between two steps costs an
// attempt and overwrites nothing.
bool ControlSocket::place(const std::string& ours, const std::string& aside, std::string& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(ours.c_str(), m_path.c_str()) == 0)
            return true;
        if (errno != EEXIST) {
            error = errorText("cannot make the control socket " + m_path);
            return false;
        }
        struct stat there {};
        if (lstat(m_path.c_str(), &there) != 0)
            continue; // gone meanwhile
        if (!S_ISSOCK(there.st_mode)) {
            error = m_path + " exists and is not a socket; not replacing it";
            return false;
        }
        // Only Stale goes on to the removal below: its "break" leaves the switch, while Gone's
        // "continue" goes on with the loop.
        switch (probe()) {
        case Probe::Live:
            error = "a board already answers on " + m_path + "; not taking it over";
            return false;
        case Probe::Unknown:
            error = errorText("cannot tell whether a board answers on " + m_path);
            return false;
        case Probe::Gone:
            continue;
        case Probe::Stale:
            break;
        }
        // Moved aside first, so only the dead socket we probed is removed, never one that took its place since.
        if (rename(m_path.c_str(), aside.c_str()) != 0)
            continue;
        struct stat moved {};
        if (lstat(aside.c_str(), &moved) == 0 && moved.st_dev == there.st_dev && moved.st_ino == there.st_ino) {
            ::unlink(aside.c_str());
            continue;
        }
        // What was moved is not the socket we probed, so it is put back. link() is used rather
        // than rename(), as it cannot overwrite something that has appeared at the path since.
        if (::link(aside.c_str(), m_path.c_str()) != 0 && errno != EEXIST) {
            error = errorText("lost a socket that appeared at " + m_path + " meanwhile; it is at " + aside);
            return false;
        }
        ::unlink(aside.c_str());
        error = "another board took " + m_path + " meanwhile; not taking it over";
        return false;
    }
    error = m_path + " keeps changing; giving up";
    return false;
}

// Finds out whether anyone listens by connecting without blocking and sorting the outcome by
// errno; the connection is closed at once and nothing is sent.
ControlSocket::Probe ControlSocket::probe() const {
    sockaddr_un address{};
    toAddress(m_path, address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::Unknown;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int reason = errno;
    ::close(fd);
    // close() may change errno, and place() prints it for Unknown.
    errno = reason;
    if (result == 0 || reason == EAGAIN || reason == EINPROGRESS)
        return Probe::Live; // EAGAIN: its queue is full, but someone listens
    // The socket file is there but nobody listens on it, as after a board that died without its
    // destructor running.
    if (reason == ECONNREFUSED)
        return Probe::Stale;
    if (reason == ENOENT)
        return Probe::Gone;
    return Probe::Unknown;
}

// Takes one waiting connection and checks who is at the other end. The caller owns client only
// when the result is Client; otherwise it is -1.
ControlSocket::Accept ControlSocket::accept(int& client, std::string& note) {
    client = accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            return Accept::OutOfFiles;
        return Accept::None;
    }
    // Starts with ids that match no real user, so the note does not show uid 0 if the lookup
    // fails. A failed lookup counts as a refusal.
    ucred peer{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    socklen_t size = sizeof peer;
    const uid_t self = geteuid();
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == self || peer.uid == 0))
        return Accept::Client;
    note = "refused a control client of uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
           "): only uid " + std::to_string(self) + " or root may drive the board";
    ::close(client);
    client = -1;
    return Accept::Refused;
}

} // namespace es1wr
