// One poll() loop serves everything; its timeout is the next due event, so an idle board uses no CPU.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/simserver.h"

#include "sim/ptyport.h"
#include "sim/readavailable.h"
#include "sim/serialdevice.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace es1wr {

namespace {
// Runs the simulator around one ppoll loop. Bytes read from the port go onto the simulated wire,
// reach the boards once they have crossed it, and the replies travel back over the wire,
// optionally through a simulated USB converter, to the port. Control lines from standard input and
// socket clients change settings shared through m_controls, and requests left there are carried
// out after each line. Every timed step leaves a due time that nextDeadline turns into the poll
// timeout, so a new timed step must be added there as well. Due times are compared with a clock
// reading taken after each wait.
volatile std::sig_atomic_t g_stopSignal = 0;
// Only stores the number, since little else is allowed in a signal handler; the loop in run acts
// on it.
void onStopSignal(int signal) {
    g_stopSignal = signal;
}

constexpr int kDefaultBaud = 19200;
constexpr std::chrono::milliseconds kDefaultFrameGap{50};
constexpr std::chrono::milliseconds kRetryWrite{5};
constexpr std::chrono::milliseconds kDeviceReopen{1000};
constexpr std::chrono::milliseconds kAcceptPause{100};

// Handles partial writes by dropping what went out and trying again. Any error but EINTR, a full
// non-blocking descriptor included, gives false, and part of the text may already be written by
// then.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Goes to stderr because stdout carries the port's path and the control answers, which scripts
// read.
void logLine(const std::string& text) {
    std::fprintf(stderr, "es1wr-sim: %s\n", text.c_str());
    std::fflush(stderr);
}
} // namespace

namespace {
// A pseudo-terminal is always Auto. A device needs one fixed setting, so anything but MasterSlave,
// Auto included, becomes PointToPoint.
LinkMode lineMode(const SimOptions& options) {
    if (options.devicePath.empty())
        return LinkMode::Auto;
    return options.mode == LinkMode::MasterSlave ? LinkMode::MasterSlave : LinkMode::PointToPoint;
}
} // namespace

// Members are initialized in the order the header declares them, not as listed here. m_controls
// must stay ahead of m_bus, m_frameGap ahead of m_wire and m_start ahead of m_usb, since each is
// used to build the later one.
SimServer::SimServer(const SimOptions& options)
    : m_options(options), m_bus(lineMode(options), m_controls, options.boards), m_start(SimClock::now()),
      m_frameGap(
          options.frameGap.value_or(options.devicePath.empty() ? kDefaultFrameGap : std::chrono::milliseconds{0})),
      m_wire(lineMode(options), m_frameGap, !options.devicePath.empty()),
      m_usb(options.usbLatency, options.usbPacket,
            options.usbTimerRunning ? UsbConverter::Timer::FreeRunning : UsbConverter::Timer::FromFirstByte, m_start) {
    m_controls.latency = options.latency;
    m_controls.baudOverride = options.baud;
    m_controls.random.seed(options.seed);
    m_bus.setTiming(options.timing);
    if (options.devicePath.empty())
        m_port = std::make_unique<PtyPort>(options.linkPath);
    else
        m_port = std::make_unique<SerialDevice>(options.devicePath, options.baud ? options.baud : kDefaultBaud,
                                                m_bus.engine(0).mode() == LinkMode::MasterSlave);
}

// The link goes before the port closes, so it does not outlive the terminal it points at.
SimServer::~SimServer() {
    if (auto* pty = dynamic_cast<PtyPort*>(m_port.get()))
        pty->removeLink();
    if (m_port)
        m_port->close();
    for (Client& client : m_clients)
        ::close(client.fd);
}

// Used at startup and for each reopening; the caller decides what failure means. The path is kept
// in m_controls so that hangUp can still name the port after closing it. The request is abandoned
// so that half a message from before cannot join the first bytes of the new session.
bool SimServer::openPort() {
    std::string error;
    if (!m_port->open(error)) {
        logLine(error);
        return false;
    }
    m_controls.portOpen = true;
    m_controls.portPath = m_port->path();
    m_bus.abandonRequest();
    return true;
}

// Closes the line and drops what was under way on it, retry times included, so nothing from the
// old session appears on the next one. The reopening comes from m_controls.reopenAfter, which the
// caller must set first; when it is empty, an earlier schedule is cancelled too and the port stays
// down until a reopen command.
void SimServer::hangUp(SimTime now) {
    if (auto* pty = dynamic_cast<PtyPort*>(m_port.get()))
        pty->removeLink();
    m_port->close();
    m_controls.portOpen = false;
    m_wire.clear();
    m_writeRetryAt.reset();
    m_usb.clear();
    m_usbRetryAt.reset();
    m_bus.abandonRequest();
    m_reopenAt.reset();
    if (m_controls.reopenAfter)
        m_reopenAt = now + *m_controls.reopenAfter;
    logLine("hung up " + m_controls.portPath);
}

// Tries the rate set by hand, then the port's, then 19200; zero or less means not set. It also
// records the result in lineBaud, so calling it is not a pure query.
int SimServer::baud() {
    int baud = m_controls.baudOverride;
    if (baud <= 0)
        baud = m_port->baud();
    if (baud <= 0)
        baud = kDefaultBaud;
    m_controls.lineBaud = baud;
    return baud;
}

// The latency is added to noise as well as to replies: bytes ready at 100 ms with a latency of 20
// ms may start at 120 ms. Collisions are logged at once because new bytes can cause them.
void SimServer::queue(const std::vector<std::uint8_t>& bytes, SimTime readyAt, bool framed, int board) {
    // A byte reaches the program once it has fully crossed the wire.
    m_wire.fromBoard(bytes, readyAt + m_controls.latency, baud(), framed, board);
    logCollisions();
}

// Moves the bytes whose time has come off the wire, either into the converter or straight to the
// port. A byte is popped only after it was taken, so a refused one stays first in line and is
// tried again 5 ms later with the order kept. The sent count rises when a byte leaves the wire,
// even if the converter still holds it.
void SimServer::sendDue(SimTime now) {
    const bool converter = m_usb.timer().count() > 0;
    if (m_writeRetryAt && *m_writeRetryAt > now)
        return;
    m_writeRetryAt.reset();
    for (const Wire::Byte* byte = m_wire.nextOut(); byte && byte->at <= now && m_port->fd() >= 0;
         byte = m_wire.nextOut()) {
        if (converter) {
            // Off the wire into the converter, at the moment it arrived there however late this loop runs.
            m_usb.receive(byte->value, byte->at);
        } else if (!m_port->writeByte(byte->value)) {
            m_writeRetryAt = now + kRetryWrite;
            return;
        }
        m_wire.popOut();
        ++m_controls.sent;
    }
    if (converter)
        deliverFromUsb(now);
}

// Takes the collisions out of the wire, so each is counted and logged once however often this is
// called. Times are in milliseconds since m_start.
void SimServer::logCollisions() {
    const auto ms = [this](SimTime at) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(at - m_start).count());
        return std::string(text);
    };
    // For the program's bytes a negative address means they belonged to no frame.
    const auto who = [&ms](const Wire::Span& span) {
        std::string text = span.program ? (span.address >= 0 ? "the program's frame for " + std::to_string(span.address)
                                                             : std::string("the program outside a frame"))
                                        : "board " + std::to_string(span.address);
        return text + " (" + ms(span.from) + ".." + ms(span.until) + " ms)";
    };
    for (const Wire::Collision& collision : m_wire.takeCollisions()) {
        ++m_controls.collisions;
        logLine("collision: " + who(collision.second) + " drove the line while " + who(collision.first) + " was on it");
    }
}

// Writes as much as the port takes and removes just that part. If 40 of 62 bytes go out, 22 stay
// in the queue, and nothing more is written until the retry time 5 ms later.
void SimServer::deliverFromUsb(SimTime now) {
    if (m_usbRetryAt && *m_usbRetryAt > now)
        return;
    m_usbRetryAt.reset();
    std::deque<std::uint8_t>& packets = m_usb.toHost(now);
    if (packets.empty() || m_port->fd() < 0)
        return;
    // A deque is not contiguous in memory, so the bytes are copied for a single write.
    const std::vector<std::uint8_t> bytes(packets.begin(), packets.end());
    const std::size_t written = m_port->writeBytes(bytes);
    packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(written));
    if (!packets.empty())
        m_usbRetryAt = now + kRetryWrite;
}

// Draws exponentially distributed gaps, so noise comes at random moments with the set average: a
// rate of 2 gives a mean gap of 0.5 s. The first call with a new rate only schedules; one byte at
// most is queued per call.
void SimServer::noiseDue(SimTime now) {
    // A gap drawn for the old rate is thrown away. Going from 0.001 to 100 bytes per second could
    // otherwise still wait many minutes for the first byte. With rate 0 this also removes the
    // deadline.
    if (m_controls.noiseRate != m_noiseRateScheduled) {
        m_noiseRateScheduled = m_controls.noiseRate;
        m_noiseAt.reset();
    }
    // Must come before the distribution is built, which requires a positive rate.
    if (m_controls.noiseRate <= 0.0)
        return;
    std::exponential_distribution<double> gap(m_controls.noiseRate);
    if (m_noiseAt && *m_noiseAt <= now) {
        std::uniform_int_distribution<int> byteValue(0, 255);
        queue({static_cast<std::uint8_t>(byteValue(m_controls.random))}, now, false, -1);
        m_noiseAt.reset();
    }
    if (!m_noiseAt)
        m_noiseAt =
            now + std::chrono::duration_cast<SimClock::duration>(std::chrono::duration<double>(gap(m_controls.random)));
}

// Puts incoming bytes on the wire without showing them to the boards; arrive does that once they
// have crossed. The rate is read once and holds for the whole batch.
void SimServer::receive(SimTime now) {
    const int rate = baud();
    const bool alive = m_port->readInto([&](std::uint8_t byte, bool ninthBit) {
        ++m_controls.received;
        m_wire.fromProgram(byte, ninthBit, now, rate);
    });
    logCollisions();
    if (!alive) {
        // Only a real device gets here (we hold the pty's slave open): wait for it to come back.
        m_controls.reopenAfter = kDeviceReopen;
        hangUp(now);
    }
}

// Works with each byte's own arrival time rather than the loop's, so a late wakeup does not alter
// the outcome. With a 50 ms gap and the last byte at 100 ms, one arriving at 155 ms ends the old
// frame and is then received afresh.
void SimServer::arrive(SimTime now) {
    while (const std::optional<Wire::Byte> byte = m_wire.arrive(now)) {
        // A frame that waited too long for this byte was given up before it came.
        if (m_frameGap.count() > 0 && m_bus.midFrame() && byte->at - m_lastReceived >= m_frameGap)
            m_bus.abandonRequest();
        m_lastReceived = byte->at;
        bool framed = false;
        const std::vector<std::uint8_t> reply = m_bus.receive(byte->value, byte->ninthBit, byte->at, framed);
        queue(reply, m_bus.lastReadyAt(), framed, m_bus.lastAnswerFrom());
    }
}

// Carries out what a command asked for in m_controls and clears the request. The order matters:
// noise is queued before a hang-up, which then drops it with the rest of the wire, and a reopen
// comes last so that it overrides the hang-up's schedule.
void SimServer::applyControls(SimTime now) {
    if (!m_controls.noiseOnce.empty()) {
        queue(m_controls.noiseOnce, now, false, -1);
        m_controls.noiseOnce.clear();
    }
    if (m_controls.hangupRequested) {
        m_controls.hangupRequested = false;
        // With the port already down there is nothing to close, but a given delay still moves the
        // reopening.
        if (m_controls.portOpen)
            hangUp(now);
        else if (m_controls.reopenAfter)
            m_reopenAt = now + *m_controls.reopenAfter;
    }
    if (m_controls.reopenRequested) {
        m_controls.reopenRequested = false;
        // Only sets a due time; run does the opening, and simply clears the time if the port is
        // open.
        m_reopenAt = now;
    }
}

std::string SimServer::control(std::string_view line) {
    const SimTime now = SimClock::now();
    // lineBaud otherwise dates from the last use of the wire. Refreshing it lets a command see a
    // rate the program has set since.
    if (m_controls.baudOverride <= 0 && m_controls.portOpen && m_port->baud() > 0)
        m_controls.lineBaud = m_port->baud();
    std::string reply = m_bus.execute(line, now);
    applyControls(now);
    return reply;
}

// One read may complete several lines or none; the channel keeps the state between calls. After
// the first answer that cannot go out no more are written, though the remaining lines are still
// executed.
bool SimServer::readControl(int fd, ControlChannel& channel, const std::function<bool(std::string_view)>& answer) {
    bool answered = true;
    const bool open = readAvailable(fd, kReadBudget, [&](std::span<const std::uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (const std::string& reply : channel.feed(text, [this](std::string_view line) { return control(line); }))
            answered = answered && answer(reply + '\n');
    });
    return open && answered;
}

void SimServer::readStdin() {
    // Answers go to stdout; if nobody reads them any more, the commands still count.
    const auto toStdout = [](std::string_view reply) {
        writeAll(STDOUT_FILENO, reply);
        return true;
    };
    // As toStdout always reports success, false can only mean that the input ended. It then leaves
    // the poll set, since an ended input stays readable and would keep waking the loop.
    if (!readControl(STDIN_FILENO, m_stdin, toStdout)) {
        m_stdinOpen = false; // /dev/null or a closed pipe: keep serving unless told otherwise
        if (m_options.quitOnEof)
            m_controls.quitRequested = true;
    }
}

// m_outOfFiles keeps the shortage from being logged at every 100 ms retry; it is cleared when a
// client gets in, so the next shortage is logged again.
void SimServer::acceptClient(SimTime now) {
    int fd = -1;
    std::string note;
    switch (m_control->accept(fd, note)) {
    case ControlSocket::Accept::Client:
        m_clients.push_back({fd, {}});
        m_outOfFiles = false;
        break;
    case ControlSocket::Accept::OutOfFiles:
        // The client stays queued and the socket readable: polling it now would spin.
        if (!m_outOfFiles)
            logLine("out of file descriptors for a control client; trying again every 100 ms");
        m_outOfFiles = true;
        m_acceptAgainAt = now + kAcceptPause;
        break;
    case ControlSocket::Accept::Refused:
        logLine(note);
        break;
    case ControlSocket::Accept::None:
        break;
    }
}

// False asks the caller to close and remove the client. It is not done here because run is still
// walking m_clients by index.
bool SimServer::readClient(Client& client) {
    return readControl(client.fd, client.channel, [&client](std::string_view reply) {
        // A client that does not read its answers is dropped rather than waited for.
        return writeAll(client.fd, reply);
    });
}

// The earliest due time of all pending work, or empty, in which case the loop sleeps until a
// descriptor or signal wakes it.
std::optional<SimTime> SimServer::nextDeadline(SimTime now) const {
    std::optional<SimTime> next;
    auto consider = [&next](SimTime at) {
        if (!next || at < *next)
            next = at;
    };
    // While a retry is pending its time replaces the byte's own, which has already passed and
    // would make the loop spin. With the port closed no byte can leave, so none may wake the loop.
    if (const Wire::Byte* byte = m_wire.nextOut(); byte && m_port->fd() >= 0)
        consider(m_writeRetryAt.value_or(byte->at));
    if (const std::optional<SimTime> arrival = m_wire.nextArrival())
        consider(*arrival);
    if (const std::optional<SimTime> release = m_usb.releaseAt(); release && m_port->fd() >= 0)
        consider(*release);
    if (m_usbRetryAt)
        consider(*m_usbRetryAt);
    if (m_reopenAt)
        consider(*m_reopenAt);
    if (m_acceptAgainAt)
        consider(*m_acceptAgainAt);
    if (m_noiseAt)
        consider(*m_noiseAt);
    // Silence counts only when no byte is still crossing the wire, as that byte may continue the
    // frame. Keep this the same as the test in run, or the loop wakes with nothing to do.
    if (m_frameGap.count() > 0 && m_bus.midFrame() && !m_wire.nextArrival())
        consider(m_lastReceived + m_frameGap);
    (void)now;
    return next;
}

// Returns 0 after a normal end, 1 when the control socket, port or poll fails, 2 for a startup
// command that is refused, and kExitCollisions as the options ask.
int SimServer::run() {
    // Writing to a client that has gone then fails with EPIPE, which writeAll reports as false,
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Blocked except inside ppoll, so a signal always wakes the loop instead of slipping in before it.
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    // waiting holds the mask the process started with. The two signals are removed from it
    // explicitly, in case they were already blocked then.
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);

    const SimTime start = SimClock::now();
    m_start = start;
    m_bus.powerUp(start);
    // Runs before the port opens, so the program finds the boards already set up.
    for (const std::string& command : m_options.commands) {
        const std::string reply = m_bus.execute(command, start);
        if (reply.rfind("ok", 0) != 0) {
            logLine("--exec '" + command + "': " + reply);
            return 2;
        }
    }
    // There is no line yet to carry this noise. Left in place, it would go out with the first
    // later control command.
    m_controls.noiseOnce.clear();
    // Listening starts before the path is printed, so a script that waits for that line can
    // connect straight away.
    if (!m_options.controlPath.empty()) {
        m_control = std::make_unique<ControlSocket>(m_options.controlPath);
        std::string error;
        if (!m_control->listen(error)) {
            logLine(error);
            m_control.reset();
            return 1;
        }
    }
    if (!openPort())
        return 1;
    // The one line a script waits for: where the program should look for the board.
    std::printf("%s\n", m_port->path().c_str());
    std::fflush(stdout);
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    // Stop signals are delivered only inside ppoll, so a pass that has begun is finished before
    // the loop ends.
    while (!m_controls.quitRequested && !g_stopSignal) {
        std::vector<pollfd> fds;
        // The descriptor is remembered because commands handled later in the pass may close the
        // port. The indexes below depend on which entries exist: with the port closed, stdin is 0,
        // the listening socket 1 and the clients start at 2.
        const int portFd = m_port->fd();
        if (portFd >= 0)
            fds.push_back({portFd, POLLIN, 0});
        const std::size_t stdinIndex = fds.size();
        if (m_stdinOpen)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        SimTime now = SimClock::now();
        if (m_acceptAgainAt && *m_acceptAgainAt <= now)
            m_acceptAgainAt.reset();
        const std::size_t listenIndex = fds.size();
        const bool listening = m_control && !m_acceptAgainAt;
        if (listening)
            fds.push_back({m_control->fd(), POLLIN, 0});
        const std::size_t clientIndex = fds.size();
        for (const Client& client : m_clients)
            fds.push_back({client.fd, POLLIN, 0});

        const std::optional<SimTime> deadline = nextDeadline(now);
        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (deadline) {
            // Overdue work gives a zero wait, since ppoll rejects a negative timeout. A wait of
            // 1.5 s becomes 1 s and 500,000,000 ns.
            const auto wait = std::max(SimClock::duration::zero(), *deadline - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPointer = &timeout;
        }
        const int ready = ppoll(fds.data(), fds.size(), timeoutPointer, &waiting);
        // EINTR is no failure: the pass goes on with due work and the loop condition then sees the
        // stop signal.
        if (ready < 0 && errno != EINTR) {
            logLine(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        now = SimClock::now();
        if (ready > 0) {
            // Any event counts, not just POLLIN, so that a hang-up or error is noticed by the read
            // that follows.
            if (portFd >= 0 && fds[0].revents)
                receive(now);
            if (m_stdinOpen && fds[stdinIndex].revents)
                readStdin();
            if (listening && fds[listenIndex].revents)
                acceptClient(now);
            // Clients accepted just now sit behind the ones polled; only the polled ones are read.
            const std::size_t polledClients = fds.size() - clientIndex;
            // Clients are removed after the loop, because erasing one inside it would shift
            // m_clients against the polled entries.
            std::vector<int> gone;
            for (std::size_t i = 0; i < polledClients; ++i)
                if (fds[clientIndex + i].revents && !readClient(m_clients[i]))
                    gone.push_back(m_clients[i].fd);
            for (int fd : gone) {
                ::close(fd);
                std::erase_if(m_clients, [fd](const Client& client) { return client.fd == fd; });
            }
        }
        // Runs before the silence check, so a byte that has already landed is heard before its
        // frame can be given up.
        arrive(now);
        if (m_frameGap.count() > 0 && m_bus.midFrame() && !m_wire.nextArrival() && now - m_lastReceived >= m_frameGap)
            m_bus.abandonRequest();
        // A failed opening is tried again every 1000 ms, unlike the first one at startup, which
        // ends the run.
        if (m_reopenAt && *m_reopenAt <= now) {
            m_reopenAt.reset();
            if (!m_controls.portOpen && openPort())
                logLine("serving " + m_port->path());
            else if (!m_controls.portOpen)
                m_reopenAt = now + kDeviceReopen;
        }
        noiseDue(now);
        // Comes last so that anything queued in this pass and already due leaves now.
        sendDue(now);
    }
    if (m_controls.collisions > 0) {
        logLine(std::to_string(m_controls.collisions) + " collision" + (m_controls.collisions == 1 ? "" : "s") +
                " on the line");
        if (m_options.failOnCollision)
            return kExitCollisions;
    }
    return 0;
}

} // namespace es1wr
