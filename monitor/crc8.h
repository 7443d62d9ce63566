// The Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1) that guards a DS18S20's ROM code and scratchpad.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc8 {
public:
    static uint8_t of(const uint8_t* data, size_t size) {
        uint8_t crc = 0;
        for (size_t i = 0; i < size; ++i) {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
        }
        return crc;
    }
};
