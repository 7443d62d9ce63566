// Dallas/Maxim CRC-8, bit by bit, least significant bit first as the sensor shifts it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/crc8.h"

namespace es1wr {

std::uint8_t dallasCrc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
    }
    return crc;
}

} // namespace es1wr
