// Readings and stores for the history tests: a reading of given values at a given time, and a store's rows read
// back.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historystore.h"
#include "monitor/boardstatus.h"
#include "monitor/sensorreading.h"

#include <QDateTime>

#include <limits>

#include <vector>

namespace es1wr::test {

inline constexpr qint64 kT0 = 1'800'000'000'000; // 2027-01-15, milliseconds

inline RomCode rom(uint8_t serial) {
    return RomCode{{0x10, serial, 0x4D, 0x55, 0x00, 0x08, 0x00, 0x00}};
}

// A present, converted reading of channel at kT0 + msecs.
inline SensorReading reading(int channel, qint64 msecs, double celsius, int th = 30, int tl = 10, bool alarm = false,
                             uint8_t serial = 0x4C) {
    SensorReading r;
    r.channel = channel;
    r.present = true;
    r.rom = rom(serial);
    const auto half = static_cast<int16_t>(celsius * 2);
    r.scratchpad.bytes = {uint8_t(half & 0xFF),
                          uint8_t(uint16_t(half) >> 8),
                          uint8_t(int8_t(th)),
                          uint8_t(int8_t(tl)),
                          0xFF,
                          0xFF,
                          0x0C,
                          0x10,
                          0};
    r.alarm = alarm ? SensorReading::Alarm::On : SensorReading::Alarm::Off;
    r.time = QDateTime::fromMSecsSinceEpoch(kT0 + msecs, Qt::UTC);
    return r;
}

inline SensorReading absent(int channel, qint64 msecs) {
    SensorReading r;
    r.channel = channel;
    r.time = QDateTime::fromMSecsSinceEpoch(kT0 + msecs, Qt::UTC);
    return r;
}

inline BoardStatus status(bool answering, qint64 msecs) {
    BoardStatus s;
    s.answering = answering;
    s.time = QDateTime::fromMSecsSinceEpoch(kT0 + msecs, Qt::UTC);
    return s;
}

inline std::vector<HistoryRow> allRows(const QString& path) {
    HistoryStore store;
    std::vector<HistoryRow> rows;
    if (store.open(path, HistoryStore::Access::Read).ok())
        store.readAllRows(0, std::numeric_limits<qint64>::max(), [&rows](const HistoryRow& r) {
            rows.push_back(r);
            return true;
        });
    return rows;
}

} // namespace es1wr::test
