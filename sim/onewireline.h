// One 1-Wire line of the board with its DS18S20: resets, ROM commands and the function-command byte stream.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/ds18s20.h"
#include "sim/simtime.h"

#include <cstddef>
#include <cstdint>

namespace es1wr {

class OneWireLine {
public:
    static constexpr std::uint8_t kReadScratchpad = 0xBE;
    static constexpr std::uint8_t kWriteScratchpad = 0x4E;
    static constexpr std::uint8_t kCopyScratchpad = 0x48;
    static constexpr std::uint8_t kConvertT = 0x44;
    static constexpr std::uint8_t kRecallEeprom = 0xB8;
    static constexpr std::uint8_t kReadPowerSupply = 0xB4;

    explicit OneWireLine(Ds18s20 sensor) : m_sensor(sensor) {}

    Ds18s20& sensor() { return m_sensor; }
    bool present() const { return m_present; }
    // Plugging the sensor in powers it up; unplugging leaves nothing to answer.
    void setPresent(bool present, SimTime now);

    // Each of these starts with a reset; the result is the presence pulse (and for Match ROM, the match).
    bool resetSkipRom();
    bool resetMatchRom(const Ds18s20::RomCode& rom);
    // Reset + Read ROM; an empty line reads as all zero bytes, as the board reports it.
    Ds18s20::RomCode resetReadRom();
    // Reset + Alarm Search: true when the sensor answers it (present and in the alarm state).
    bool resetAlarmSearch(SimTime now);

    void write(std::uint8_t byte, SimTime now);
    std::uint8_t read(SimTime now);

    // A bad contact: the scratchpad's last byte (its CRC) reads with its lowest bit flipped, so every read of the
    // scratchpad fails its check while the sensor answers everything else.
    void setBadContact(bool bad) { m_badContact = bad; }
    bool badContact() const { return m_badContact; }

private:
    enum class Phase {
        Idle,          // after a reset without ROM command, or a function that takes no more bytes
        AwaitFunction, // ROM command done: the next byte written is a function command
        WriteTh,
        WriteTl,
        WriteConfiguration, // a DS18B20-family sensor's third byte; a reset or read before it spoils the register
        ReadScratchpad,
        Busy, // after Convert T / Copy Scratchpad / Recall E²: read slots show whether it is done
        PowerSupply,
    };

    Ds18s20 m_sensor;
    bool m_present = true;
    bool m_badContact = false;
    Phase m_phase = Phase::Idle;
    std::size_t m_readIndex = 0;
    SimTime m_lastWrite{};

    // A Write Scratchpad that ends before the configuration byte leaves the register undefined.
    void endWrite();
};

} // namespace es1wr
