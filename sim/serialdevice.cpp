// Opening and setting up a real serial device: raw 8 bits; space parity with INPCK|PARMRK for master-slave.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/serialdevice.h"

#include "sim/baudrate.h"
#include "sim/readavailable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace es1wr {

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open(std::string& error) {
    close();
    const speed_t speed = speedFromBaud(m_baud);
    if (speed == B0) {
        error = "unsupported baud rate " + std::to_string(m_baud);
        return false;
    }
    errno = 0;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    termios settings{};
    if (m_fd < 0 || fstat(m_fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(m_fd, &settings) != 0) {
        error =
            "cannot open " + m_path + " as a serial device" + (errno ? std::string(": ") + std::strerror(errno) : "");
        close();
        return false;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        error = m_path + " is in use by another program";
        close();
        return false;
    }
    ioctl(m_fd, TIOCEXCL);
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB | PARODD | CMSPAR | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IXON | IXOFF | INPCK | PARMRK);
    if (m_masterSlave) {
        // Space parity: our replies go out with the ninth bit clear, and a received ninth bit shows as a parity mark.
        settings.c_cflag |= PARENB | CMSPAR;
        settings.c_iflag |= INPCK | PARMRK;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        error = "cannot set up " + m_path + ": " + std::strerror(errno);
        close();
        return false;
    }
    tcflush(m_fd, TCIOFLUSH);
    m_decoder.reset();
    return true;
}

void SerialDevice::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SerialDevice::readInto(const Sink& sink) {
    // A USB adapter pulled out: EIO or end of file.
    return readAvailable(m_fd, kReadBudget, [this, &sink](std::span<const std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) {
            if (m_masterSlave)
                m_decoder.feed(byte, sink);
            else
                sink(byte, false);
        }
    });
}

bool SerialDevice::writeByte(std::uint8_t byte) {
    return m_fd >= 0 && ::write(m_fd, &byte, 1) == 1;
}

} // namespace es1wr
