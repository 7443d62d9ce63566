// The 1-Wire transaction state of one line: what a written byte means and what a read slot returns.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/onewireline.h"

namespace es1wr {

// Acts only while the configuration byte is still awaited, so the resets, setPresent and read can
// call it unconditionally. It must run before they change m_phase, and it leaves setting the next
// phase to them.
void OneWireLine::endWrite() {
    if (m_phase == Phase::WriteConfiguration)
        m_sensor.spoilConfiguration(m_lastWrite);
}

void OneWireLine::setPresent(bool present, SimTime now) {
    endWrite();
    // Only the step from absent to present powers the sensor up; a call with unchanged presence,
    // as from Firmware::powerUp, just drops the transaction in progress.
    if (present && !m_present)
        m_sensor.powerUp(now);
    m_present = present;
    m_phase = Phase::Idle;
}

bool OneWireLine::resetSkipRom() {
    endWrite();
    m_phase = m_present ? Phase::AwaitFunction : Phase::Idle;
    return m_present;
}

bool OneWireLine::resetMatchRom(const Ds18s20::RomCode& rom) {
    endWrite();
    // An absent sensor or a different code leaves the line Idle, so later writes are ignored and
    // reads give 0xFF until another reset selects the sensor.
    const bool matched = m_present && rom == m_sensor.romCode();
    m_phase = matched ? Phase::AwaitFunction : Phase::Idle;
    return matched;
}

Ds18s20::RomCode OneWireLine::resetReadRom() {
    endWrite();
    if (!m_present) {
        m_phase = Phase::Idle;
        return {};
    }
    m_phase = Phase::AwaitFunction;
    return m_sensor.romCode();
}

bool OneWireLine::resetAlarmSearch(SimTime now) {
    endWrite();
    // Even a sensor that answers is not left selected: a function command needs another reset with
    // its ROM command first.
    m_phase = Phase::Idle;
    return m_present && m_sensor.alarm(now);
}

void OneWireLine::write(std::uint8_t byte, SimTime now) {
    if (!m_present)
        return;
    switch (m_phase) {
    case Phase::AwaitFunction:
        switch (byte) {
        case kReadScratchpad:
            m_phase = Phase::ReadScratchpad;
            m_readIndex = 0;
            break;
        case kWriteScratchpad:
            m_phase = Phase::WriteTh;
            break;
        case kCopyScratchpad:
            m_sensor.copyScratchpad(now);
            // Busy ignores further written bytes; only a reset or setPresent leaves it.
            m_phase = Phase::Busy;
            break;
        case kConvertT:
            m_sensor.startConversion(now);
            m_phase = Phase::Busy;
            break;
        case kRecallEeprom:
            m_sensor.recallEeprom(now);
            m_phase = Phase::Busy;
            break;
        case kReadPowerSupply:
            m_phase = Phase::PowerSupply;
            break;
        default:
            m_phase = Phase::Idle; // unknown function: the sensor waits for the next reset
            break;
        }
        break;
    case Phase::WriteTh:
        m_sensor.writeTh(byte, now);
        m_phase = Phase::WriteTl;
        break;
    case Phase::WriteTl:
        m_sensor.writeTl(byte, now);
        m_phase = m_sensor.hasConfiguration() ? Phase::WriteConfiguration : Phase::Idle;
        // Kept because most resets carry no time of their own: endWrite passes the moment of the
        // TL byte to the sensor.
        m_lastWrite = now;
        break;
    case Phase::WriteConfiguration:
        m_sensor.writeConfiguration(byte, now);
        m_phase = Phase::Idle;
        break;
    default:
        break; // nobody listens to this byte
    }
}

std::uint8_t OneWireLine::read(SimTime now) {
    if (!m_present)
        return 0xFF;
    if (m_phase == Phase::WriteConfiguration) {
        endWrite(); // the master reads instead of sending the configuration: the write is over
        m_phase = Phase::Idle;
    }
    switch (m_phase) {
    case Phase::ReadScratchpad:
        // Past the last byte the index stays put and reads give 0xFF, until a new Read Scratchpad
        // command sets it back to 0.
        if (m_readIndex < Ds18s20::Scratchpad{}.size()) {
            const std::uint8_t byte = m_sensor.scratchpad(now)[m_readIndex++];
            const bool last = m_readIndex == Ds18s20::Scratchpad{}.size();
            // Only the returned copy is altered: a stored 0x3C reads as 0x3D.
            return m_badContact && last ? static_cast<std::uint8_t>(byte ^ 0x01) : byte;
        }
        return 0xFF;
    case Phase::Busy:
        // The phase stays Busy after completion, so the master can poll repeatedly: 0x00 while
        // working, then 0xFF.
        return m_sensor.busy(now) ? 0x00 : 0xFF;
    case Phase::PowerSupply:
        return 0xFF; // externally powered
    default:
        return 0xFF;
    }
}

} // namespace es1wr
