// The serving loop: the line, standard input and the control socket in one poll(), replies paced at the baud rate.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardbus.h"
#include "sim/controlchannel.h"
#include "sim/controlinterpreter.h"
#include "sim/controlsocket.h"
#include "sim/lineport.h"
#include "sim/servercontrols.h"
#include "sim/simoptions.h"
#include "sim/usbconverter.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace es1wr {

class SimServer {
public:
    explicit SimServer(const SimOptions& options);
    ~SimServer();

    // Runs until quit, SIGINT or SIGTERM; the exit code.
    int run();

private:
    struct Client {
        int fd = -1;
        ControlChannel channel;
    };

    bool openPort();
    void hangUp(SimTime now);
    void receive(SimTime now);
    void queue(const std::vector<std::uint8_t>& bytes, SimTime now, bool framed);
    void sendDue(SimTime now);
    void deliverFromUsb(SimTime now);
    void noiseDue(SimTime now);
    void applyControls(SimTime now);
    std::string control(std::string_view line);
    // Reads control lines from fd and hands each answer on; false when fd is gone or an answer could not go out.
    bool readControl(int fd, ControlChannel& channel, const std::function<bool(std::string_view)>& answer);
    void readStdin();
    void acceptClient(SimTime now);
    bool readClient(Client& client);
    std::optional<SimTime> nextDeadline(SimTime now) const;
    SimClock::duration charTime(bool framed);

    SimOptions m_options;
    ServerControls m_controls;
    BoardBus m_bus;
    std::unique_ptr<LinePort> m_port;

    std::deque<std::uint8_t> m_out;
    UsbConverter m_usb;                  // --usb-latency: the converter the replies pass on their way to the host
    std::optional<SimTime> m_usbRetryAt; // the pty took no more of a packet: try again then
    SimTime m_nextByteAt{};
    SimTime m_lineFreeAt{};
    SimClock::duration m_byteTime{};
    SimTime m_lastReceived{};
    std::optional<SimTime> m_reopenAt;
    std::optional<SimTime> m_noiseAt;
    double m_noiseRateScheduled = 0.0;
    std::chrono::milliseconds m_frameGap{0};

    bool m_stdinOpen = true;
    ControlChannel m_stdin;
    std::vector<Client> m_clients;
    std::unique_ptr<ControlSocket> m_control; // --control
    std::optional<SimTime> m_acceptAgainAt;   // out of descriptors: the listening socket rests until then
    bool m_outOfFiles = false;                // logged once per shortage
};

} // namespace es1wr
