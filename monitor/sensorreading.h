// One sensor as a poll cycle found it: present or absent, ROM code, scratchpad, alarm, and when it was read.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "link/romcode.h"
#include "link/scratchpad.h"

#include <QDateTime>
#include <QMetaType>

#include <cstdint>

namespace es1wr {

struct SensorReading {
    // The sensor's alarm as the board answered its query. The flag is set only by a conversion, so a 1 is an
    // alarm even before the program's first conversion has ended; a 0 then may be the clear flag of a sensor that
    // has not converted since it was powered up, which says nothing: NotRead until that conversion has had its time.
    enum class Alarm : uint8_t { NotRead, Off, On };

    int channel = 0; // 0: the line of panel n. 1, 1: that of panel n. 2
    bool present = false;
    RomCode rom;                  // when present
    QString name;                 // when present: the user's name for the sensor (by its ROM code); empty if none
    Scratchpad scratchpad;        // when present: temperature, TH, TL, checked against its CRC
    Alarm alarm = Alarm::NotRead; // when present
    // When present: false while the program has started no conversion on this sensor since it appeared (or
    // since its ROM code changed): the scratchpad then holds the power-on value (85.0 °C), no temperature.
    bool converted = true;
    QDateTime time;    // when it was read (UTC)
    LinkSettings link; // the port, mode and slave address it was read through
    // Grows with every reading the monitor gives, so a request can say which reading it was based on.
    quint64 sequence = 0;

    // The temperature every number that leaves the program carries, by the sensor's family: 1/16 °C a step from a
    // DS18S20's counts (its register's half degrees when the counts are not valid), a DS18B20's, DS1822's or
    // DS1825's register at its resolution. Empty for a family whose temperature the program does not read. The
    // window's temperature box shows half degrees.
    std::optional<Temperature> temperature() const { return scratchpad.temperature(rom.thermometer()); }
    // A temperature to show: a present sensor of a known family, converted since it appeared.
    bool hasTemperature() const { return present && converted && temperature().has_value(); }
    double celsius() const { return temperature().value_or(Temperature{}).celsius(); }
    // False only for a DS18S20 whose counts are not valid: its temperature is then its register's half degrees.
    bool fullResolution() const { return rom.thermometer() != Thermometer::DS18S20 || scratchpad.countsValid(); }
    // The step of celsius() (0.0625 to 0.5).
    double resolution() const { return temperature().value_or(Temperature{0, 8}).resolution(); }
    int th() const { return scratchpad.th(); }
    int tl() const { return scratchpad.tl(); }
    bool alarmKnown() const { return present && alarm != Alarm::NotRead; }
    bool alarmOn() const { return present && alarm == Alarm::On; }
    bool operator==(const SensorReading&) const = default;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::SensorReading)
