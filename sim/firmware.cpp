// Firmware commands: K, V and the line commands L, S, M, W, R, A; data travels as low nibble, high nibble.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/firmware.h"

#include <chrono>

namespace es1wr {

using namespace std::chrono_literals;

Firmware::Firmware()
    : m_lines{OneWireLine(Ds18s20({0x4D, 0x2A, 0x61, 0x01, 0x08, 0x00}, kDefaultTh, kDefaultTl,
                                  TemperatureSource::drift(21.0, 25.0, 90s))),
              OneWireLine(Ds18s20({0x17, 0xC3, 0x9E, 0x01, 0x08, 0x00}, kDefaultTh, kDefaultTl,
                                  TemperatureSource::drift(6.5, 12.5, 150s, 0.25)))} {}

void Firmware::setRelease(std::uint8_t major, std::uint8_t minor) {
    m_releaseMajor = major;
    m_releaseMinor = minor;
}

void Firmware::powerUp(SimTime now) {
    for (OneWireLine& line : m_lines) {
        line.sensor().powerUp(now);
        line.setPresent(line.present(), now);
    }
}

void Firmware::appendNibbles(std::vector<std::uint8_t>& reply, std::uint8_t byte) {
    reply.push_back(byte & 0x0F);
    reply.push_back(byte >> 4);
}

std::vector<std::uint8_t> Firmware::execute(const BoardCommand& command, SimTime now) {
    std::vector<std::uint8_t> reply;
    // The line's time: resets and bit slots (a byte is 8 slots). An Alarm Search needs only its first step (read
    // a bit and its complement, write one) to know whether any device takes part.
    const auto afterReset = [this](int bytes, int slots = 0) {
        m_work += m_timing.reset + (8 * bytes + slots) * m_timing.slot;
    };
    switch (command.kind) {
    case BoardCommand::Kind::Check:
    case BoardCommand::Kind::Release:
        break;
    case BoardCommand::Kind::ReadRom:
    case BoardCommand::Kind::MatchRom:
        afterReset(9); // the ROM command and the 8 bytes of the code, read or written
        break;
    case BoardCommand::Kind::SkipRom:
        afterReset(1);
        break;
    case BoardCommand::Kind::Alarm:
        afterReset(1, 3);
        break;
    case BoardCommand::Kind::Write:
        m_work += static_cast<int>(8 * command.data.size()) * m_timing.slot;
        break;
    case BoardCommand::Kind::Read:
        m_work += 8 * command.count * m_timing.slot;
        break;
    }
    switch (command.kind) {
    case BoardCommand::Kind::Check:
        ++m_checks;
        reply.push_back(m_checkReply);
        break;
    case BoardCommand::Kind::Release:
        reply.push_back(m_releaseMinor);
        reply.push_back(m_releaseMajor);
        break;
    case BoardCommand::Kind::ReadRom:
        for (std::uint8_t byte : line(command.channel).resetReadRom())
            appendNibbles(reply, byte);
        break;
    case BoardCommand::Kind::SkipRom:
        reply.push_back(line(command.channel).resetSkipRom() ? 1 : 0);
        break;
    case BoardCommand::Kind::MatchRom: {
        Ds18s20::RomCode rom{};
        for (std::size_t i = 0; i < rom.size() && i < command.data.size(); ++i)
            rom[i] = command.data[i];
        reply.push_back(line(command.channel).resetMatchRom(rom) ? 1 : 0);
        break;
    }
    case BoardCommand::Kind::Write:
        for (std::uint8_t byte : command.data)
            line(command.channel).write(byte, now);
        break;
    case BoardCommand::Kind::Read:
        for (int i = 0; i < command.count; ++i)
            appendNibbles(reply, line(command.channel).read(now));
        break;
    case BoardCommand::Kind::Alarm:
        reply.push_back(line(command.channel).resetAlarmSearch(now) ? 1 : 0);
        break;
    }
    return reply;
}

} // namespace es1wr
