// One serial line for the link library: open and lock the device, point-to-point bytes, nine-bit exchanges.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "serialline.h"

#include "devicecheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace es1wr {

namespace {

// The baud codes 1..6 of LinkOpen: the library's own table, as its callers know it from lnkio.h.
constexpr speed_t kSpeeds[] = {B1200, B2400, B4800, B9600, B19200, B38400};
constexpr int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400};
constexpr int kModemLines = TIOCM_RTS | TIOCM_DTR; // the ones we change

int remainingMs(SerialLine::Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SerialLine::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// The user's LNKIO_COMn, read once for each port, at the first call that needs it: a program that changes its
// environment later (setenv while other threads read it is undefined behaviour) changes nothing here; it names
// its devices with LinkSetDevice.
const char* namedDevice(int port) {
    static std::array<std::once_flag, SerialLine::kPorts> once;
    static std::array<std::string, SerialLine::kPorts> named;
    const auto i = static_cast<size_t>(port - 1);
    std::call_once(once[i], [i] {
        const std::string name = "LNKIO_COM" + std::to_string(i + 1);
        if (const char* env = std::getenv(name.c_str()))
            named[i] = env;
    });
    return named[i].empty() ? nullptr : named[i].c_str();
}

LineStatus openFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return LineStatus::NotFound;
    case EACCES:
    case EPERM:
        return LineStatus::PermissionDenied;
    case EBUSY:
        return LineStatus::InUse; // another program set TIOCEXCL
    case EIO:
        return LineStatus::HungUp; // a pseudo-terminal whose other end is gone
    default:
        return LineStatus::Other;
    }
}

tcflag_t flags(unsigned bits) {
    return static_cast<tcflag_t>(bits);
}

bool lowLatencyOn(const serial_struct& info) {
    return (static_cast<unsigned>(info.flags) & ASYNC_LOW_LATENCY) != 0;
}

void setLowLatency(serial_struct& info, bool on) {
    const unsigned bits = static_cast<unsigned>(info.flags);
    info.flags = static_cast<int>(on ? bits | ASYNC_LOW_LATENCY : bits & ~ASYNC_LOW_LATENCY);
}

// The link's own settings: raw 8 bits, no flow control, a read of what is there, at the speed asked for; in the
// nine-bit modes space parity stands for a clear ninth bit, and bytes that arrive with it set are marked, not lost.
// A pseudo-terminal carries no parity: its kernel side clears PARENB whatever is asked, and the C library then
// reports a request that changed nothing else as invalid (EINVAL), so there it is not asked for.
termios linkSettings(const termios& found, speed_t speed, int mode, bool pseudoTerminal) {
    termios tio{};
    tio.c_line = found.c_line;
    tio.c_cflag = flags(CS8 | CREAD | CLOCAL);
    if (mode != 0) {
        tio.c_cflag |= flags(CMSPAR | (pseudoTerminal ? 0 : PARENB));
        tio.c_iflag = flags(INPCK | PARMRK);
    }
    // VMIN 1 with O_NONBLOCK: no data reads as EAGAIN, so a read of 0 bytes really is end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tio;
}

// The settings to give the line back with: as found, but parity checking and marking (and mark or space parity)
// only where parity is on. Without it they mean nothing but a doubled 0xFF in what the next program reads, and a
// program that turns parity on gets mark or space parity instead of even or odd: the leftovers of a nine-bit link
// killed on a pseudo-terminal, whose kernel side had cleared PARENB.
termios soundSettings(const termios& found) {
    termios tio = found;
    if (!(tio.c_cflag & PARENB)) {
        tio.c_cflag &= ~flags(CMSPAR);
        tio.c_iflag &= ~flags(INPCK | PARMRK);
    }
    return tio;
}

// The errors of a line whose device has gone: a pulled USB adapter, a pseudo-terminal whose other end closed.
bool deviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace

bool SerialLine::setDevice(int port, const std::string& path) {
    if (port < 1 || port > kPorts)
        return false;
    if (!path.empty() && (path.front() != '/' || path.size() > kMaxDevicePath || path.find('\0') != std::string::npos))
        return false;
    std::lock_guard lock(m_statusMutex);
    m_chosen[static_cast<size_t>(port - 1)] = path;
    return true;
}

std::string SerialLine::devicePathLocked(int port, DeviceSource* source) const {
    DeviceSource ignored;
    DeviceSource& by = source ? *source : ignored;
    by = DeviceSource::Call;
    if (const std::string& set = m_chosen[static_cast<size_t>(port - 1)]; !set.empty())
        return set;
    by = DeviceSource::Environment;
    if (const char* named = namedDevice(port))
        return named;
    by = DeviceSource::Default;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int SerialLine::open(int port, int baudCode, int mode) {
    close();
    m_rx.clear();
    const bool portValid = port >= 1 && port <= kPorts;
    m_valid = portValid && baudCode >= 1 && baudCode <= 6 && mode >= 0 && mode <= 2;
    {
        std::lock_guard lock(m_statusMutex);
        DeviceSource source = DeviceSource::Unknown;
        m_path = portValid ? devicePathLocked(port, &source) : std::string();
        m_defaultDevice = portValid && source == DeviceSource::Default;
        m_port = port;
        if (portValid)
            m_ports[static_cast<size_t>(port - 1)] = PortState{m_path, source, LineStatus::NotOpened, 0, 0};
    }
    if (!m_valid) {
        setStatus(LineStatus::BadSettings, EINVAL);
        return -1;
    }
    m_speed = kSpeeds[baudCode - 1];
    m_baud = kRates[baudCode - 1];
    m_mode = mode;
    m_lastAttempt = Clock::now();
    return tryOpen() ? 0 : -1;
}

bool SerialLine::alive() {
    if (m_fd >= 0)
        return true;
    if (!m_valid || Clock::now() - m_lastAttempt < kReopenInterval)
        return false;
    m_lastAttempt = Clock::now();
    return tryOpen();
}

bool SerialLine::tryOpen() {
    struct stat st {};
    // Judge the device before opening it: opening /dev/ptmx alone makes a new pseudo-terminal.
    if (::stat(m_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        if (const LineStatus refused = DeviceCheck::refusal(st.st_rdev, m_defaultDevice); refused != LineStatus::Up) {
            setStatus(refused, 0);
            return false;
        }
    }
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        setStatus(openFailure(error), error);
        return false;
    }
    const auto fail = [&](LineStatus status, int error) {
        ::close(fd); // also drops the flock
        setStatus(status, error);
        return false;
    };
    if (fstat(fd, &st) != 0)
        return fail(LineStatus::Other, errno);
    if (!S_ISCHR(st.st_mode))
        return fail(LineStatus::NotSerial, ENOTTY);
    // The name may point elsewhere now than at the first look.
    if (const LineStatus refused = DeviceCheck::refusal(st.st_rdev, m_defaultDevice); refused != LineStatus::Up)
        return fail(refused, 0);
    termios saved{};
    if (tcgetattr(fd, &saved) != 0)
        return fail(LineStatus::NotSerial, errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return fail(error == EWOULDBLOCK ? LineStatus::InUse : LineStatus::Other, error);
    }
    const bool pseudoTerminal = DeviceCheck::pseudoTerminal(st.st_rdev);
    int exclusive = 0;
    const bool wasExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    // TIOCEXCL keeps programs without the flock off the line. A real device forgets it when its last user closes
    // it, whatever way that user ended; a pseudo-terminal keeps it as long as its other end is open, so a program
    // killed before it could clear it would lock out every later program of any user but root. There the flock
    // alone keeps our programs apart.
    const bool setExclusive = !wasExclusive && !pseudoTerminal;
    if (setExclusive)
        ioctl(fd, TIOCEXCL);
    int modemLines = 0;
    const bool haveModemLines = ioctl(fd, TIOCMGET, &modemLines) == 0; // a pseudo-terminal has none

    // Every field from nothing, never from what the line holds: a program killed on this line (or any other) may
    // have left flags a raw link must not keep, and what it left is no base to change a few bits of.
    const termios tio = linkSettings(saved, m_speed, m_mode, pseudoTerminal);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        const termios sound = soundSettings(saved);
        tcsetattr(fd, TCSANOW, &sound);
        if (setExclusive)
            ioctl(fd, TIOCNXCL);
        return fail(LineStatus::Other, error);
    }
    tcflush(fd, TCIOFLUSH);
    m_saved = soundSettings(saved);
    m_savedModemLines = modemLines;
    m_haveModemLines = haveModemLines;
    m_setExclusive = setExclusive;
    const LowLatency lowLatency = askLowLatency(fd);
    m_slowConverter = lowLatency == LowLatency::Refused;
    m_direction = m_mode == 2 ? chooseDirection(fd) : Direction::NotSwitched;
    m_tio = tio;
    m_fd = fd;
    m_stalled = false;
    m_decoder.reset();
    m_rx.clear();
    // The generic converter drives the bus only while RTS is on; the others get RTS and DTR on, as usual.
    // Under the kernel's RS485 support RTS is the kernel's.
    int lines = TIOCM_DTR;
    ioctl(fd, TIOCMBIS, &lines);
    if (m_direction != Direction::Kernel)
        setRts(m_mode != 2);
    {
        std::lock_guard lock(m_statusMutex);
        auto& port = m_ports[static_cast<size_t>(m_port - 1)];
        port.lowLatency = lowLatency;
        port.direction = m_direction;
    }
    setStatus(LineStatus::Up, 0);
    return true;
}

LowLatency SerialLine::askLowLatency(int fd) {
    m_setLowLatency = false;
    serial_struct info{};
    // A pseudo-terminal and some USB drivers answer ENOTTY or EINVAL: they have no such setting.
    if (ioctl(fd, TIOCGSERIAL, &info) != 0)
        return LowLatency::NotOffered;
    if (lowLatencyOn(info))
        return LowLatency::On;
    // An unprivileged user may change this flag (ASYNC_USR_MASK). Some drivers take the call but drop the flag:
    // only a second look tells.
    setLowLatency(info, true);
    if (ioctl(fd, TIOCSSERIAL, &info) != 0 || ioctl(fd, TIOCGSERIAL, &info) != 0 || !lowLatencyOn(info))
        return LowLatency::Refused;
    m_setLowLatency = true;
    return LowLatency::On;
}

Direction SerialLine::chooseDirection(int fd) {
    m_setRs485 = false;
    serial_rs485 found{};
    // ENOTTY or EINVAL: no RS485 support in this driver (a PC's 16550 answers the question but refuses the setting).
    if (ioctl(fd, TIOCGRS485, &found) != 0)
        return Direction::RtsFromLibrary;
    // Enabled already (a board's device tree, or the administrator): its polarity and delays fit the hardware.
    if (found.flags & SER_RS485_ENABLED)
        return Direction::Kernel;
    serial_rs485 wanted = found;
    // RTS high while sending and low after it: what a generic converter's driver-enable input wants. No delays: the
    // kernel drops RTS once the last stop bit has left, which is when the board may answer.
    wanted.flags = (found.flags & SER_RS485_TERMINATE_BUS) | SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    wanted.delay_rts_before_send = 0;
    wanted.delay_rts_after_send = 0;
    if (ioctl(fd, TIOCSRS485, &wanted) != 0)
        return Direction::RtsFromLibrary;
    m_savedRs485 = found;
    m_setRs485 = true;
    serial_rs485 now{};
    // A driver may adjust what it was given; one that dropped the enable bit leaves the direction to us.
    if (ioctl(fd, TIOCGRS485, &now) == 0 && (now.flags & SER_RS485_ENABLED) &&
        (now.flags & (SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND)) == SER_RS485_RTS_ON_SEND)
        return Direction::Kernel;
    ioctl(fd, TIOCSRS485, &m_savedRs485);
    m_setRs485 = false;
    return Direction::RtsFromLibrary;
}

void SerialLine::restoreDevice() {
    // A stalled line would keep what it never took and send it later at the old program's settings.
    if (m_stalled)
        tcflush(m_fd, TCOFLUSH);
    // The kernel's RS485 mode first: RTS is ours again to put back below.
    if (m_setRs485)
        ioctl(m_fd, TIOCSRS485, &m_savedRs485);
    m_setRs485 = false;
    if (m_setLowLatency) {
        serial_struct info{};
        if (ioctl(m_fd, TIOCGSERIAL, &info) == 0) {
            setLowLatency(info, false);
            ioctl(m_fd, TIOCSSERIAL, &info);
        }
    }
    m_setLowLatency = false;
    // No drain: it has no time limit, and exchanges have drained their frames already.
    tcsetattr(m_fd, TCSANOW, &m_saved);
    if (m_haveModemLines) {
        int on = m_savedModemLines & kModemLines;
        int off = kModemLines & ~m_savedModemLines;
        ioctl(m_fd, TIOCMBIS, &on);
        ioctl(m_fd, TIOCMBIC, &off);
    }
    if (m_setExclusive)
        ioctl(m_fd, TIOCNXCL);
    m_setExclusive = false;
}

void SerialLine::releaseDevice() {
    if (m_fd < 0)
        return;
    restoreDevice(); // on a hung-up line these calls fail, which is fine
    ::close(m_fd);   // also drops the flock
    m_fd = -1;
    m_stalled = false;
}

void SerialLine::close() {
    if (m_fd < 0)
        return;
    releaseDevice();
    setStatus(LineStatus::NotOpened, 0);
}

bool SerialLine::succeeded(int result) {
    if (result == 0)
        return true;
    const int error = errno;
    if (deviceGone(error))
        hangUp(error);
    return false;
}

void SerialLine::hangUp(int error) {
    releaseDevice();
    setStatus(LineStatus::HungUp, error);
    m_rx.clear();
    m_lastAttempt = Clock::now();
}

void SerialLine::setStatus(LineStatus status, int error) {
    std::lock_guard lock(m_statusMutex);
    if (m_port < 1 || m_port > kPorts)
        return;
    auto& port = m_ports[static_cast<size_t>(m_port - 1)];
    port.status = status;
    port.error = error;
    if (m_fd < 0) {
        port.lowLatency = LowLatency::Unknown;
        port.direction = Direction::Unknown;
    }
}

void SerialLine::markStalled() {
    m_stalled = true;
    std::lock_guard lock(m_statusMutex);
    auto& port = m_ports[static_cast<size_t>(m_port - 1)];
    port.status = LineStatus::OutputStalled;
    port.error = EAGAIN;
    ++port.writeTimeouts;
}

bool SerialLine::outputMoves() {
    pollfd p{m_fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        hangUp(0);
        return false;
    }
    return (p.revents & POLLOUT) != 0;
}

void SerialLine::refresh() {
    if (m_fd >= 0 && m_stalled && outputMoves()) {
        m_stalled = false;
        setStatus(LineStatus::Up, 0);
    }
}

std::optional<SerialLine::Report> SerialLine::report(int port) const {
    if (port < 0 || port > kPorts)
        return std::nullopt;
    std::lock_guard lock(m_statusMutex);
    Report r;
    r.port = port == 0 ? m_port : port;
    if (r.port == 0)
        return r; // nothing opened yet
    if (r.port < 1 || r.port > kPorts) {
        r.status = LineStatus::BadSettings;
        r.error = EINVAL;
        return r;
    }
    const PortState& state = m_ports[static_cast<size_t>(r.port - 1)];
    // A port opened names the device it opened, and who chose it then; another the one its next open would take.
    r.source = state.source;
    r.device = state.device.empty() ? devicePathLocked(r.port, &r.source) : state.device;
    r.status = state.status;
    r.error = state.error;
    r.writeTimeouts = state.writeTimeouts;
    r.lowLatency = state.lowLatency;
    r.direction = state.direction;
    return r;
}

void SerialLine::setRts(bool on) {
    int bit = TIOCM_RTS;
    ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit); // a pseudo-terminal has no modem lines: the call just fails
}

bool SerialLine::setNinthBit(bool on) {
    if (on)
        m_tio.c_cflag |= flags(PARODD); // mark parity
    else
        m_tio.c_cflag &= ~flags(PARODD); // space parity
    // TCSADRAIN: the bytes already written leave with the parity they were written with.
    int result = 0;
    while ((result = tcsetattr(m_fd, TCSADRAIN, &m_tio)) != 0 && errno == EINTR) {
    }
    return succeeded(result);
}

std::chrono::microseconds SerialLine::characterTime() const {
    const int bits = m_mode == 0 ? 10 : 11;
    return std::chrono::microseconds(1'000'000LL * bits / std::max(m_baud, 1));
}

bool SerialLine::writeAll(const uint8_t* data, size_t size, Clock::time_point deadline) {
    // A stalled line fails at once until it takes output again: one wait per stall, not one per byte.
    if (m_stalled) {
        if (!outputMoves())
            return false;
        m_stalled = false;
        setStatus(LineStatus::Up, 0);
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A full output buffer: wait for room instead of losing the byte, up to the deadline.
            pollfd p{m_fd, POLLOUT, 0};
            const int left = remainingMs(deadline);
            const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                markStalled();
                return false;
            }
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                hangUp(0);
                return false;
            }
            continue;
        }
        hangUp(n < 0 ? errno : 0);
        return false;
    }
    return true;
}

bool SerialLine::drainBy(Clock::time_point deadline) {
    // tcdrain() waits without limit: let the driver's queue empty within the deadline first,
    // so that tcdrain() only waits for the bytes inside the UART.
    for (;;) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) {
            if (const int error = errno; deviceGone(error)) {
                hangUp(error);
                return false;
            }
            break; // no count: tcdrain() alone must do
        }
        if (queued <= 0)
            break;
        const auto now = Clock::now();
        if (now >= deadline) {
            markStalled();
            return false;
        }
        const auto pace = std::max<std::chrono::microseconds>(std::chrono::milliseconds(1), queued * characterTime());
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, pace));
    }
    int result = 0;
    while ((result = tcdrain(m_fd)) != 0 && errno == EINTR) {
    }
    return succeeded(result);
}

bool SerialLine::readAvailable() {
    uint8_t chunk[256];
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (m_mode == 0) {
                    m_rx.push_back({chunk[i], false});
                    continue;
                }
                ParityMarkDecoder::Symbol out[2];
                const int count = m_decoder.feed(chunk[i], out);
                m_rx.insert(m_rx.end(), out, out + count);
            }
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        // EOF or EIO: the device went away (a pulled USB adapter, a closed pseudo-terminal).
        hangUp(n < 0 ? errno : 0);
        return false;
    }
}

int SerialLine::getByte() {
    for (;;) {
        while (!m_rx.empty()) {
            const auto s = m_rx.front();
            m_rx.pop_front();
            if (!s.marked)
                return s.value;
        }
        if (!alive())
            return -1;
        const size_t before = m_rx.size();
        if (!readAvailable() || m_rx.size() == before)
            return -1;
    }
}

int SerialLine::putByte(int b) {
    if (!alive())
        return -1;
    const uint8_t byte = static_cast<uint8_t>(b);
    return writeAll(&byte, 1, Clock::now() + kWriteMargin) ? 0 : -1;
}

int SerialLine::putBytes(const uint8_t* bytes, size_t size) {
    if (!alive())
        return -1;
    const auto wire = characterTime() * static_cast<int64_t>(size);
    // Returns once the bytes are queued, not when they have crossed the wire: a caller that waits for an answer
    // counts the request's wire time into its time-out (a sleep here would cost every request a wake-up).
    return writeAll(bytes, size, Clock::now() + kWriteMargin + wire) ? 0 : -1;
}

int SerialLine::exchange(int address, uint8_t* buf) {
    const int wanted = buf[0];
    const int length = buf[1];
    buf[0] = 0;
    if (address < kFirstAddress || address > kLastAddress || m_mode == 0 || length > kMaxRequestLength || !alive())
        return 0;
    // A stalled line fails at once; checked before the parity change, which would wait for it.
    if (m_stalled) {
        if (!outputMoves())
            return 0;
        m_stalled = false;
        setStatus(LineStatus::Up, 0);
    }

    // Whatever is still waiting belongs to an earlier exchange.
    if (!succeeded(tcflush(m_fd, TCIFLUSH)))
        return 0;
    m_rx.clear();
    m_decoder.reset();

    std::vector<uint8_t> frame{static_cast<uint8_t>(address)};
    if (length > 0) {
        frame.push_back(static_cast<uint8_t>(length));
        frame.insert(frame.end(), buf + 2, buf + 2 + length);
    }
    const auto c = characterTime();
    // One bound for the whole frame: its wire time plus the margin.
    const auto writeDeadline = Clock::now() + kWriteMargin + static_cast<long>(frame.size()) * c;
    const bool rtsFromHere = m_mode == 2 && m_direction == Direction::RtsFromLibrary;
    if (rtsFromHere)
        setRts(true);
    bool sent = drainBy(writeDeadline) && setNinthBit(true);
    // Where the frame has left the wire: each write goes out after what was written before it, at the line's pace.
    auto frameEnd = Clock::now() + c;
    sent = sent && writeAll(frame.data(), 1, writeDeadline) && drainBy(writeDeadline) && setNinthBit(false);
    if (sent && frame.size() > 1) {
        frameEnd = std::max(Clock::now(), frameEnd) + static_cast<long>(frame.size() - 1) * c;
        sent = writeAll(frame.data() + 1, frame.size() - 1, writeDeadline) && drainBy(writeDeadline);
    }
    if (m_fd >= 0 && rtsFromHere)
        setRts(false);
    if (!sent)
        return 0;

    // A poll that wants nothing still takes what the slave sends (a reply an interrupted query left pending)
    // and drops it, so that it cannot arrive in the middle of the next exchange.
    // The slave's turnaround starts where our frame has left the wire. A UART's drain returns then; a
    // pseudo-terminal's at once, and a USB converter's once the host has handed the bytes over, while the frame
    // still crosses the wire (at 1200 baud a Match ROM frame takes 190 ms): so never before its wire time.
    frameEnd = std::max(Clock::now(), frameEnd);
    const bool draining = wanted == 0;
    const auto drainEnd = frameEnd + kMaxDrain;
    const auto firstByte = kFirstByteBase + 2 * c + (m_slowConverter ? kConverterTimer : Clock::duration{});
    auto deadline = frameEnd + firstByte;
    size_t echo = m_mode == 2 ? 0 : frame.size(); // position in our own frame while its echo may be arriving
    int count = 0;
    while (draining || count < wanted) {
        if (m_rx.empty()) {
            if (draining) {
                if (Clock::now() >= drainEnd)
                    break; // a slave that never stops sending cannot hold the exchange
                deadline = std::min(deadline, drainEnd);
            }
            pollfd p{m_fd, POLLIN, 0};
            const int left = remainingMs(deadline);
            const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            // Also when the time is up: a thread that wakes late may find the reply already there, and a reply
            // that has arrived by the time we look is no missing reply.
            if (!readAvailable())
                break;
            if (m_rx.empty()) {
                if (ready <= 0 || Clock::now() >= deadline)
                    break;
                continue;
            }
            deadline = Clock::now() + kInterByteBase + 3 * c;
            // The rest comes at the line's pace: let most of it gather instead of waking for every byte.
            const int missing = wanted - count - static_cast<int>(m_rx.size());
            if (!draining && missing > 1) {
                std::this_thread::sleep_for((missing - 1) * c);
                if (!readAvailable())
                    break;
                deadline = Clock::now() + kInterByteBase + 3 * c;
            }
        }
        const auto s = m_rx.front();
        m_rx.pop_front();
        if (echo < frame.size()) {
            if (s.value == frame[echo]) {
                // The slave's turnaround starts where our frame ends: once its whole echo is in, it has the
                // first byte's time, not the time between two bytes.
                if (++echo == frame.size())
                    deadline = Clock::now() + firstByte;
                continue;
            }
            echo = frame.size();
        }
        if (s.marked || draining)
            continue; // an address on the bus, or what nobody asked for
        buf[1 + count++] = s.value;
    }
    buf[0] = static_cast<uint8_t>(count);
    return count;
}

} // namespace es1wr
