// A DS18S20's 1-Wire ROM code as the board delivers it: byte 0 (the family code) first, byte 7 its CRC.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/crc8.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>

namespace es1wr {

// The 1-Wire thermometers that share the DS18S20's pins and commands, by the family code of their ROM code; the
// scratchpad of each holds its temperature in a format of its own.
enum class Thermometer {
    DS18S20, // 0x10: half degrees, and the counts that give sixteenths
    DS18B20, // 0x28: sixteenths, at the resolution its configuration byte sets
    DS1822,  // 0x22: as the DS18B20
    DS1825,  // 0x3B: as the DS18B20
    Other,   // no thermometer whose temperature this program reads
};

struct RomCode {
    std::array<uint8_t, 8> bytes{};

    // An empty line reads as eight zero bytes; anything else stands for a sensor.
    bool present() const {
        return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    }
    bool crcOk() const { return crc8(std::span(bytes).first(7)) == bytes[7]; }
    uint8_t family() const { return bytes[0]; }
    Thermometer thermometer() const {
        switch (bytes[0]) {
        case 0x10:
            return Thermometer::DS18S20;
        case 0x28:
            return Thermometer::DS18B20;
        case 0x22:
            return Thermometer::DS1822;
        case 0x3B:
            return Thermometer::DS1825;
        default:
            return Thermometer::Other;
        }
    }
    // The usual 1-Wire name: family code, a dash, the serial number's 6 bytes from byte 6 down to byte 1, in
    // lower-case hex ("10-000801523ba2"); the CRC follows as a separate field where a tool shows it.
    QString name() const {
        QString s = QString::asprintf("%02x-", bytes[0]);
        for (size_t i = 6; i >= 1; --i)
            s += QString::asprintf("%02x", bytes[i]);
        return s;
    }
    bool operator==(const RomCode&) const = default;
};

} // namespace es1wr
