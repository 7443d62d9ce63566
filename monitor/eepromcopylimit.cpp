// How often a sensor's EEPROM may be written: a few copies at once, then one every few hours, whoever asks.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/eepromcopylimit.h"

#include <algorithm>

namespace es1wr {

std::optional<EepromCopyLimit::Clock::duration> EepromCopyLimit::wait(const RomCode& rom, Clock::time_point now) const {
    const auto it = m_full.find(rom.bytes);
    if (it == m_full.end())
        return std::nullopt;
    // Each copy fills kEvery of the bucket; it holds kBurst of them.
    const auto held = std::max(it->second, now) - now;
    const auto room = Clock::duration((kBurst - 1) * kEvery);
    if (held <= room)
        return std::nullopt;
    return held - room;
}

void EepromCopyLimit::take(const RomCode& rom, Clock::time_point now) {
    std::erase_if(m_full, [now](const auto& entry) { return entry.second <= now; });
    auto& full = m_full[rom.bytes];
    full = std::max(full, now) + kEvery;
}

} // namespace es1wr
