// The serving loop: the line, standard input and the control socket in one poll(), the wire paced both ways.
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
#include "sim/wire.h"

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

    // The exit code of a run in which ends collided, under --collisions fail.
    static constexpr int kExitCollisions = 3;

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
    // The program's bytes that have crossed the wire by now, heard by the boards at the time they arrived.
    void arrive(SimTime now);
    // Bytes for the program, leaving after the turnaround from readyAt; board -1 for noise.
    void queue(const std::vector<std::uint8_t>& bytes, SimTime readyAt, bool framed, int board);
    void logCollisions();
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
    // The rate the wire runs at now: the one set by hand, else the line's.
    int baud();

    SimOptions m_options;
    ServerControls m_controls;
    BoardBus m_bus;
    std::unique_ptr<LinePort> m_port;

    SimTime m_start;
    std::chrono::milliseconds m_frameGap{0};
    Wire m_wire;
    std::optional<SimTime> m_writeRetryAt; // the pty took no byte: try again then
    UsbConverter m_usb;                    // --usb-latency: the converter the replies pass on their way to the host
    std::optional<SimTime> m_usbRetryAt;   // the pty took no more of a packet: try again then
    SimTime m_lastReceived{};
    std::optional<SimTime> m_reopenAt;
    std::optional<SimTime> m_noiseAt;
    double m_noiseRateScheduled = 0.0;

    bool m_stdinOpen = true;
    ControlChannel m_stdin;
    std::vector<Client> m_clients;
    std::unique_ptr<ControlSocket> m_control; // --control
    std::optional<SimTime> m_acceptAgainAt;   // out of descriptors: the listening socket rests until then
    bool m_outOfFiles = false;                // logged once per shortage
};

} // namespace es1wr
