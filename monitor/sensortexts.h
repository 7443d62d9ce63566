// The texts a sensor panel shows: ROM code, temperature and thresholds, the same whatever the user's locale.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

class SensorTexts {
public:
    // Eight right-justified 4-character pieces, byte 7 first and byte 0 last.
    static QString romCode(const std::array<uint8_t, 8>& rom);
    // The DS18S20 register (0.5 °C a step) with one decimal and a full stop.
    static QString temperature(uint8_t lsb, uint8_t msb);
    // A signed byte, right-justified in 8 characters.
    static QString threshold(uint8_t value);
};
