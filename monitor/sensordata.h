// What one poll cycle has learned about the sensor on one channel.
#pragma once

#include <array>
#include <cstdint>

struct SensorData {
    bool present = false;                // at least one ROM code byte is non-zero
    std::array<uint8_t, 8> romCode{};    // byte 0 first, as the board sends it
    std::array<uint8_t, 9> scratchpad{}; // DS18S20 layout: 0-1 temperature, 2 TH, 3 TL, ..., 8 CRC
    bool alarm = false;
};
