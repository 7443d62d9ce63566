// The command line of es1wr-sim.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/boardengine.h"
#include "sim/firmware.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace es1wr {

struct SimOptions {
    std::string linkPath;    // --link: symlink to the pty slave
    std::string devicePath;  // --device: serve a real serial port instead of a pty
    std::string controlPath; // --control: Unix socket for control commands
    LinkMode mode = LinkMode::Auto;
    int baud = 0; // --baud: pace at this rate (0: the pty's setting; a device defaults to 19200)
    std::chrono::milliseconds latency{0};
    std::chrono::milliseconds usbLatency{0};           // --usb-latency: a USB converter's latency timer (0: none)
    std::size_t usbPacket = 62;                        // --usb-buffer: the data bytes of one of its USB packets
    bool usbTimerRunning = false;                      // --usb-timer running: ticking all the time, as on a real chip
    std::optional<std::chrono::milliseconds> frameGap; // --frame-gap; default: 50 ms on a pty, off on a device
    std::vector<std::string> commands;                 // --exec, --address, --k, --release as control commands
    std::vector<std::uint8_t> boards;                  // --boards: one board at each address, the first the default
    OneWireTiming timing;                              // --bit-slot, --reset-time: the 1-Wire work before each answer
    bool failOnCollision = false;                      // --collisions fail: exit 3 when two ends drove the line at once
    unsigned seed = 12345;
    bool quitOnEof = false;
    bool help = false;
    bool version = false;

    // False with a message in error on a bad command line.
    static bool parse(int argc, char** argv, SimOptions& options, std::string& error);
    static const char* usage();
};

} // namespace es1wr
