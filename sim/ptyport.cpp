// posix_openpt, a raw slave side, and the symlink replaced atomically.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/ptyport.h"

#include "sim/baudrate.h"
#include "sim/readavailable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace es1wr {

PtyPort::~PtyPort() {
    close();
}

bool PtyPort::open(std::string& error) {
    close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    char name[256];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        close();
        return false;
    }
    m_slavePath = name;
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slaveKeeper < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        close();
        return false;
    }
    // Raw at 19200 baud until the program sets its own line (its default rate).
    termios settings{};
    tcgetattr(m_slaveKeeper, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    tcsetattr(m_slaveKeeper, TCSANOW, &settings);
    if (!m_linkPath.empty() && !pointLink(error)) {
        close();
        return false;
    }
    return true;
}

bool PtyPort::pointLink(std::string& error) {
    struct stat info {};
    if (lstat(m_linkPath.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        error = m_linkPath + " exists and is not a symlink; not replacing it";
        return false;
    }
    // A new link renamed over the old one: the program never sees the path missing.
    const std::string temporary = m_linkPath + ".tmp" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (symlink(m_slavePath.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), m_linkPath.c_str()) != 0) {
        error = "cannot make the symlink " + m_linkPath + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void PtyPort::removeLink() {
    if (m_linkPath.empty() || m_slavePath.empty())
        return;
    char target[512];
    const ssize_t length = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == m_slavePath)
        ::unlink(m_linkPath.c_str());
}

void PtyPort::close() {
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    if (m_master >= 0)
        ::close(m_master);
    m_slaveKeeper = m_master = -1;
}

int PtyPort::baud() const {
    // On a pty master, tcgetattr reports the slave's settings: the rate the program chose.
    termios settings{};
    if (m_master < 0 || tcgetattr(m_master, &settings) != 0)
        return 0;
    return baudFromSpeed(cfgetospeed(&settings));
}

bool PtyPort::readInto(const Sink& sink) {
    // EIO or end of file: the program's side is gone.
    return readAvailable(m_master, kReadBudget, [&sink](std::span<const std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes)
            sink(byte, false);
    });
}

bool PtyPort::writeByte(std::uint8_t byte) {
    return m_master >= 0 && ::write(m_master, &byte, 1) == 1;
}

std::size_t PtyPort::writeBytes(std::span<const std::uint8_t> bytes) {
    if (m_master < 0 || bytes.empty())
        return 0;
    const ssize_t count = ::write(m_master, bytes.data(), bytes.size());
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

} // namespace es1wr
