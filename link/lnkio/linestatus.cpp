// Why the link is down, or that it is up: the library's status codes and their texts for the user.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "linestatus.h"

namespace es1wr {

// Turns the status values of a line into English for the user, without touching the device or any
// shared state. One function maps a status code to a fixed string literal, which the caller need
// not free; the other builds a sentence from the low-latency result and, after it, the RS485
// direction. LinkGetStatus calls both on a finished report and copies the results into fixed-size
// fields, cutting off what does not fit.
const char* lineStatusText(LineStatus status) {
    switch (status) {
    case LineStatus::Up:
        return "up";
    case LineStatus::NotOpened:
        return "not opened";
    case LineStatus::BadSettings:
        return "bad settings: port 1..4, baud code 1..6, mode 0..2";
    case LineStatus::NotFound:
        return "not found";
    case LineStatus::PermissionDenied:
        return "permission denied";
    case LineStatus::InUse:
        return "in use by another program";
    case LineStatus::NotSerial:
        return "not a serial device";
    case LineStatus::HungUp:
        return "hung up";
    case LineStatus::OutputStalled:
        return "the line does not take output";
    case LineStatus::PtyMultiplexer:
        return "the pseudo-terminal multiplexer, not a serial line";
    case LineStatus::ProcessTerminal:
        return "/dev/tty, the program's own terminal, not a serial line";
    case LineStatus::SystemConsole:
        return "the system console, not a serial line";
    case LineStatus::VirtualConsole:
        return "a virtual console, not a serial line";
    case LineStatus::OwnTerminal:
        return "the terminal this program runs in, not a serial line";
    case LineStatus::KernelConsole:
        return "the kernel's console; set LNKIO_COMn to use it anyway";
    case LineStatus::Other:
        break;
    }
    // Reached by Other and by a value outside the enumeration; with no default label, a compiler
    // can warn when a new status lacks a text.
    return "cannot use the line";
}

std::string lineNotes(LowLatency lowLatency, Direction direction, const std::string& device) {
    std::string notes;
    switch (lowLatency) {
    case LowLatency::Unknown:
        // Returns before the direction is looked at, so a closed line gives an empty string.
        return notes;
    case LowLatency::On:
        notes = "low latency on";
        break;
    case LowLatency::NotOffered:
        notes = "low latency not offered by this device";
        break;
    case LowLatency::Refused:
        notes = "low latency refused by the driver: try 'setserial " + device +
                " low_latency', or the udev rule that sets an FTDI adapter's latency timer to 1 ms";
        break;
    }
    switch (direction) {
    case Direction::Unknown:
    case Direction::NotSwitched:
        break;
    case Direction::Kernel:
        // The leading "; " relies on the first switch having set a text: On with Kernel gives "low
        // latency on; RS485 direction switched by the kernel".
        notes += "; RS485 direction switched by the kernel";
        break;
    case Direction::RtsFromLibrary:
        notes += "; kernel RS485 not available: RS485 direction switched with RTS by the library";
        break;
    }
    return notes;
}

} // namespace es1wr
