// Tells the terminals that are no serial line (consoles, the pty multiplexer, our own terminal) by device number.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "devicecheck.h"

#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>

namespace es1wr {

namespace {

constexpr unsigned kTtyMajor = 4;    // virtual consoles below minor 64, ttyS from 64 on
constexpr unsigned kTtyAuxMajor = 5; // /dev/tty, /dev/console, /dev/ptmx
constexpr unsigned kLastVirtualConsole = 63;
constexpr unsigned kLegacyPtySlaveMajor = 3;
constexpr unsigned kFirstPtsMajor = 136; // the kernel's UNIX98 pty slaves take majors 136..143
constexpr unsigned kLastPtsMajor = 143;

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

LineStatus DeviceCheck::refusal(dev_t rdev, bool defaultMapping) {
    const unsigned maj = major(rdev);
    const unsigned min = minor(rdev);
    if (maj == kTtyAuxMajor && min == 0)
        return LineStatus::ProcessTerminal;
    if (maj == kTtyAuxMajor && min == 1)
        return LineStatus::SystemConsole;
    if (maj == kTtyAuxMajor && min == 2)
        return LineStatus::PtyMultiplexer;
    if (maj == kTtyMajor && min <= kLastVirtualConsole)
        return LineStatus::VirtualConsole;
    if (const dev_t own = controllingTerminal(); own != 0 && own == rdev)
        return LineStatus::OwnTerminal;
    if (defaultMapping) {
        for (dev_t console : kernelConsoles())
            if (console == rdev)
                return LineStatus::KernelConsole;
    }
    return LineStatus::Up;
}

bool DeviceCheck::pseudoTerminal(dev_t rdev) {
    const unsigned maj = major(rdev);
    return maj == kLegacyPtySlaveMajor || (maj >= kFirstPtsMajor && maj <= kLastPtsMajor);
}

std::vector<dev_t> DeviceCheck::kernelConsoles(const std::string& sysRoot) {
    std::vector<dev_t> devices;
    std::istringstream names(firstLine(sysRoot + "/class/tty/console/active"));
    std::string name;
    while (names >> name) {
        // "major:minor"; a name without a readable dev file is skipped.
        std::istringstream dev(firstLine(sysRoot + "/class/tty/" + name + "/dev"));
        unsigned maj = 0;
        unsigned min = 0;
        char colon = 0;
        if (dev >> maj >> colon >> min && colon == ':')
            devices.push_back(makedev(maj, min));
    }
    return devices;
}

dev_t DeviceCheck::controllingTerminal(const std::string& statPath) {
    // The command name in parentheses may hold spaces and ')': the fields after it start at the last ')'.
    const std::string stat = firstLine(statPath);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long long ppid = 0;
    long long pgrp = 0;
    long long session = 0;
    long long ttyNr = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr <= 0)
        return 0;
    // The kernel's encoding: minor in bits 0..7 and 20..31, major in bits 8..19.
    const auto nr = static_cast<unsigned long long>(ttyNr);
    const auto maj = static_cast<unsigned>((nr >> 8) & 0xFFF);
    const auto min = static_cast<unsigned>((nr & 0xFF) | ((nr >> 12) & 0xFFF00));
    return makedev(maj, min);
}

} // namespace es1wr
