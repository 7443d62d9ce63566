// The DS18S20 model: registers change only when the sensor's own timing says so.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/ds18s20.h"

#include "sim/crc8.h"

#include <algorithm>
#include <cmath>

namespace es1wr {

// The family code comes from m_rom's initializer, so setSerial() can already compute a valid CRC.
// The working thresholds start as the EEPROM's, as after a power-up.
Ds18s20::Ds18s20(const Serial& serial, std::int8_t eepromTh, std::int8_t eepromTl, TemperatureSource source)
    : m_source(source), m_eepromTh(static_cast<std::uint8_t>(eepromTh)),
      m_eepromTl(static_cast<std::uint8_t>(eepromTl)) {
    setSerial(serial);
    m_th = m_eepromTh;
    m_tl = m_eepromTl;
}

// Bytes 1 to 6 hold the serial and byte 7 the CRC of the seven before it, so any change to the ROM
// code must compute it again.
void Ds18s20::setSerial(const Serial& serial) {
    std::copy(serial.begin(), serial.end(), m_rom.begin() + 1);
    m_rom[7] = dallasCrc8(std::span(m_rom.data(), 7));
}

// The family is set before powerUp(), which picks the 85.0 °C pattern by it: 0x00AA in half
// degrees, 0x0550 in sixteenths.
void Ds18s20::setFamily(std::uint8_t family, SimTime now) {
    m_rom[0] = family;
    m_rom[7] = dallasCrc8(std::span(m_rom.data(), 7));
    powerUp(now);
}

bool Ds18s20::sixteenths() const {
    return m_rom[0] == 0x28 || m_rom[0] == 0x22 || m_rom[0] == 0x3B;
}

void Ds18s20::powerUp(SimTime now) {
    update(now); // a copy that ended before the power went keeps what it wrote
    m_conversionDoneAt.reset();
    m_copyDoneAt.reset();
    m_raw = sixteenths() ? kB20PowerUpTemperature : kPowerUpTemperature;
    m_countRemain = kPowerUpCountRemain;
    m_th = m_eepromTh;
    m_tl = m_eepromTl;
    m_configuration = m_eepromConfiguration;
    m_alarmFlag = false;
}

// Nothing runs in the background: each timed method calls this first to settle work whose end has
// passed. A change must therefore call it before touching a register, or a conversion that had
// already ended would be judged with the new values.
void Ds18s20::update(SimTime now) {
    if (m_conversionDoneAt && now >= *m_conversionDoneAt) {
        // Uses the moment the conversion ended, not now, so the reading does not depend on how
        // late somebody asks.
        finishConversion(*m_conversionDoneAt);
        m_conversionDoneAt.reset();
    }
    if (m_copyDoneAt && now >= *m_copyDoneAt) {
        // Writes the values saved when the copy began; thresholds written to the scratchpad since
        // then do not reach the EEPROM.
        m_eepromTh = m_copyTh;
        m_eepromTl = m_copyTl;
        m_eepromConfiguration = m_copyConfiguration;
        m_copyDoneAt.reset();
        ++m_eepromCopies;
    }
}

long Ds18s20::eepromCopies(SimTime now) {
    update(now);
    return m_eepromCopies;
}

void Ds18s20::finishConversion(SimTime at) {
    const double celsius = std::clamp(m_source.at(at), -55.0, 125.0);
    if (sixteenths()) {
        // Sixteenths, the bits below the configured resolution cleared; the alarm compares its whole degrees as
        // the DS18S20's does.
        const int undefined = 3 - ((m_configuration >> 5) & 3);
        m_raw = static_cast<std::int16_t>(std::lround(celsius * 16.0) & ~((1L << undefined) - 1));
        // Shifting by 3 turns sixteenths into the half degrees alarmRule() expects: 401 becomes
        // 50, whole degree 25.
        m_alarmFlag = alarmRule(static_cast<std::int16_t>(m_raw >> 3), static_cast<std::int8_t>(m_th),
                                static_cast<std::int8_t>(m_tl));
        return;
    }
    if (m_rom[0] != kFamilyCode) {
        m_alarmFlag = false; // no thermometer: nothing to compare
        return;
    }
    m_raw = encodeTemperature(celsius);
    // COUNT_REMAIN carries the fraction for the extended-resolution formula T = whole - 0.25 + (16 - CR) / 16.
    const int whole = m_raw >> 1;
    // For 25.1 °C, m_raw is 50 and whole is 25, so remain is 16 - 0.35 * 16 = 10.4, rounded to 10;
    // the formula then gives 25 - 0.25 + 6 / 16 = 25.125.
    const long remain = std::lround(16.0 - (celsius - whole + 0.25) * 16.0);
    m_countRemain = static_cast<std::uint8_t>(std::clamp(remain, 0L, 16L));
    m_alarmFlag = alarmRule(m_raw, static_cast<std::int8_t>(m_th), static_cast<std::int8_t>(m_tl));
}

// A conversion already running keeps its end time; a second start does not prolong it.
void Ds18s20::startConversion(SimTime now) {
    update(now);
    if (!m_conversionDoneAt)
        m_conversionDoneAt = now + kConversionTime;
}

void Ds18s20::copyScratchpad(SimTime now) {
    update(now);
    m_copyTh = m_th;
    m_copyTl = m_tl;
    m_copyConfiguration = m_configuration;
    m_copyDoneAt = now + kCopyTime;
}

void Ds18s20::recallEeprom(SimTime now) {
    update(now);
    m_th = m_eepromTh;
    m_tl = m_eepromTl;
    m_configuration = m_eepromConfiguration;
}

bool Ds18s20::busy(SimTime now) {
    update(now);
    return m_conversionDoneAt.has_value() || m_copyDoneAt.has_value();
}

// Builds the nine bytes afresh on each call, temperature low byte first: 85.0 °C as 0x00AA gives
// AA 00.
Ds18s20::Scratchpad Ds18s20::scratchpad(SimTime now) {
    update(now);
    Scratchpad pad{static_cast<std::uint8_t>(m_raw & 0xFF),
                   static_cast<std::uint8_t>((m_raw >> 8) & 0xFF),
                   m_th,
                   m_tl,
                   0xFF,
                   0xFF,
                   m_countRemain,
                   kCountPerC,
                   0};
    if (sixteenths()) {
        // Configuration, then reserved bytes that read FF 0C 10: the last two look like a DS18S20's counts.
        pad[4] = m_configuration;
        pad[5] = 0xFF;
    } else if (m_rom[0] != kFamilyCode) {
        // No thermometer: what such a device answers to Read Scratchpad is nothing this program may take for one.
        pad = {0x3A, 0x3A, m_th, m_tl, 0x00, 0x00, 0x00, 0x00, 0};
    }
    // Has to come last, since the branches above replace bytes that the CRC covers.
    pad[8] = dallasCrc8(std::span(pad.data(), 8));
    return pad;
}

// The override hides the rule's flag but does not change it, so lifting the override shows the
// result of the latest conversion again.
bool Ds18s20::alarm(SimTime now) {
    update(now);
    return m_alarmOverride.value_or(m_alarmFlag);
}

std::int8_t Ds18s20::eepromTh(SimTime now) {
    update(now);
    return static_cast<std::int8_t>(m_eepromTh);
}

std::int8_t Ds18s20::eepromTl(SimTime now) {
    update(now);
    return static_cast<std::int8_t>(m_eepromTl);
}

void Ds18s20::writeTh(std::uint8_t value, SimTime now) {
    update(now);
    m_th = value;
}

void Ds18s20::writeTl(std::uint8_t value, SimTime now) {
    update(now);
    m_tl = value;
}

void Ds18s20::writeConfiguration(std::uint8_t value, SimTime now) {
    update(now);
    // Only bits 6..5 are taken from the value: 0x00 is stored as 0x1F and 0xFF as 0x7F.
    m_configuration = static_cast<std::uint8_t>((value & 0x60) | 0x1F);
}

void Ds18s20::spoilConfiguration(SimTime now) {
    update(now);
    m_configuration = kB20SpoiltConfiguration;
}

// A conversion still running reads the new source when it ends.
void Ds18s20::setSource(const TemperatureSource& source, SimTime now) {
    update(now);
    m_source = source;
}

void Ds18s20::setEeprom(std::int8_t th, std::int8_t tl, SimTime now) {
    update(now);
    // Drops a copy still under way, which would otherwise overwrite these values when it ended.
    // The working thresholds stay as they are until a recall or power-up.
    m_copyDoneAt.reset();
    m_eepromTh = static_cast<std::uint8_t>(th);
    m_eepromTl = static_cast<std::uint8_t>(tl);
}

void Ds18s20::setThresholds(std::int8_t th, std::int8_t tl, SimTime now) {
    update(now);
    m_th = static_cast<std::uint8_t>(th);
    m_tl = static_cast<std::uint8_t>(tl);
}

// 25.3 °C gives 51, that is 25.5 °C; halves round away from zero, so -0.25 °C gives -1.
std::int16_t Ds18s20::encodeTemperature(double celsius) {
    return static_cast<std::int16_t>(std::lround(std::clamp(celsius, -55.0, 125.0) * 2.0));
}

bool Ds18s20::alarmRule(std::int16_t raw, std::int8_t th, std::int8_t tl) {
    const int whole = raw >> 1; // arithmetic shift: -0.5 °C counts as -1
    return whole > th || whole <= tl;
}

} // namespace es1wr
