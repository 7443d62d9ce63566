// The control socket: private to its user, one live board per path, and removed at exit only while it is ours.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>

namespace es1wr {

class ControlSocket {
public:
    explicit ControlSocket(std::string path) : m_path(std::move(path)) {}
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    // Unlinks the path if it is still the socket we made (another board may have taken it since).
    ~ControlSocket();

    // Creates the socket with mode 0600 and listens. Refuses a path where a board answers, or that is no socket;
    // a socket nobody listens on is replaced.
    bool listen(std::string& error);
    int fd() const { return m_fd; }

    enum class Accept {
        Client,     // client holds a connection of our own user or root
        None,       // nobody waiting (or the client gave up meanwhile)
        OutOfFiles, // a client waits, but no descriptor is free for it (EMFILE, ENFILE, ENOBUFS, ENOMEM)
        Refused,    // a client of another user, disconnected; note says who
    };
    Accept accept(int& client, std::string& note);

private:
    enum class Probe { Live, Stale, Gone, Unknown };
    Probe probe() const;
    bool place(const std::string& ours, const std::string& aside, std::string& error);

    std::string m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace es1wr
