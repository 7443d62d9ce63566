// A DS18S20 thermometer after its datasheet: ROM code, scratchpad, conversion time, EEPROM and alarm flag. It can
// also play another family on the same pins: a DS18B20 (or DS1822, DS1825) with its own scratchpad format, or a
// 1-Wire device that is no thermometer.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/simtime.h"
#include "sim/temperaturesource.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace es1wr {

class Ds18s20 {
public:
    using RomCode = std::array<std::uint8_t, 8>;
    using Serial = std::array<std::uint8_t, 6>;
    using Scratchpad = std::array<std::uint8_t, 9>;

    static constexpr std::uint8_t kFamilyCode = 0x10;
    static constexpr std::chrono::milliseconds kConversionTime{750};
    static constexpr std::chrono::milliseconds kCopyTime{10};
    static constexpr std::int16_t kPowerUpTemperature = 0x00AA; // 85.0 °C, the classic false reading
    static constexpr std::uint8_t kPowerUpCountRemain = 0x0C;
    static constexpr std::uint8_t kCountPerC = 0x10;
    // The DS18B20's: sixteenths of a degree, 12 bits of resolution as it leaves the factory (configuration byte
    // 0x7F: bits 6..5 set the resolution, bit 7 reads 0, bits 4..0 read 1).
    static constexpr std::int16_t kB20PowerUpTemperature = 0x0550; // 85.0 °C
    static constexpr std::uint8_t kB20Configuration = 0x7F;
    // What a DS18B20's configuration register holds after a Write Scratchpad that ended after TH and TL: the
    // datasheet leaves it undefined; this model makes it all zeros, 9 bits, so the damage shows.
    static constexpr std::uint8_t kB20SpoiltConfiguration = 0x00;

    Ds18s20(const Serial& serial, std::int8_t eepromTh, std::int8_t eepromTl, TemperatureSource source);

    RomCode romCode() const { return m_rom; }
    void setSerial(const Serial& serial);
    // The family code the sensor answers with (0x10 unless set): 0x28, 0x22 and 0x3B give the DS18B20's scratchpad,
    // any other code but 0x10 a device that holds no temperature. Powers the sensor up.
    void setFamily(std::uint8_t family, SimTime now);
    std::uint8_t family() const { return m_rom[0]; }
    // A DS18B20, DS1822 or DS1825: its Write Scratchpad takes a configuration byte after TH and TL.
    bool hasConfiguration() const { return sixteenths(); }

    // Power-up: 85.0 °C in the scratchpad, TH/TL reloaded from EEPROM, pending work lost.
    void powerUp(SimTime now);

    void startConversion(SimTime now);
    // Every change takes "now": what the sensor finished before it must be settled with the old values.
    void writeTh(std::uint8_t value, SimTime now);
    void writeTl(std::uint8_t value, SimTime now);
    // The configuration byte of a DS18B20-family Write Scratchpad (its resolution bits count), and what a write
    // that ended without it leaves.
    void writeConfiguration(std::uint8_t value, SimTime now);
    void spoilConfiguration(SimTime now);
    void copyScratchpad(SimTime now);
    void recallEeprom(SimTime now);
    // Converting or writing the EEPROM: read slots give 0 meanwhile.
    bool busy(SimTime now);

    Scratchpad scratchpad(SimTime now);
    bool alarm(SimTime now);
    std::int8_t eepromTh(SimTime now);
    std::int8_t eepromTl(SimTime now);
    // How many copies to the EEPROM have ended since the start (its wear).
    long eepromCopies(SimTime now);
    double temperatureNow(SimTime now) const { return m_source.at(now); }

    void setSource(const TemperatureSource& source, SimTime now);
    void setEeprom(std::int8_t th, std::int8_t tl, SimTime now);
    void setThresholds(std::int8_t th, std::int8_t tl, SimTime now);
    // Forced alarm state; std::nullopt goes back to the rule.
    void setAlarmOverride(std::optional<bool> alarm) { m_alarmOverride = alarm; }
    std::optional<bool> alarmOverride() const { return m_alarmOverride; }

    // 0.5 °C steps, rounded to the nearest step, clamped to the sensor's range of -55..+125 °C.
    static std::int16_t encodeTemperature(double celsius);
    // Alarm when the whole-degree part is above TH or at or below TL.
    static bool alarmRule(std::int16_t raw, std::int8_t th, std::int8_t tl);

private:
    void update(SimTime now);
    void finishConversion(SimTime at);

    // The DS18B20's format (also the DS1822's and DS1825's).
    bool sixteenths() const;
    RomCode m_rom{kFamilyCode};
    TemperatureSource m_source;
    std::int16_t m_raw = kPowerUpTemperature;
    std::uint8_t m_countRemain = kPowerUpCountRemain;
    std::uint8_t m_th = 0;
    std::uint8_t m_tl = 0;
    std::uint8_t m_eepromTh = 0;
    std::uint8_t m_eepromTl = 0;
    bool m_alarmFlag = false;
    std::optional<bool> m_alarmOverride;
    std::optional<SimTime> m_conversionDoneAt;
    std::optional<SimTime> m_copyDoneAt;
    std::uint8_t m_copyTh = 0;
    std::uint8_t m_copyTl = 0;
    // A DS18B20's configuration register and its EEPROM copy (meaningless for a DS18S20).
    std::uint8_t m_configuration = kB20Configuration;
    std::uint8_t m_eepromConfiguration = kB20Configuration;
    std::uint8_t m_copyConfiguration = kB20Configuration;
    long m_eepromCopies = 0;
};

} // namespace es1wr
