// What the history store keeps: a sensor's reading as a row, and the events of a board and its sensors.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardid.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace es1wr {

// A board as the store keeps it: its device and its slave address (0 point to point, where the address plays no
// part). The link mode is not stored: a board's rows read back are those of the device and address.
struct BoardKey {
    QString device;
    int address = 0;
    static BoardKey of(const BoardId& board) { return {board.device, board.address}; }
    bool operator==(const BoardKey&) const = default;
};

// One row of a channel: a present sensor with its values, or an absent one (rom empty, values unused).
struct HistoryRow {
    qint64 msecs = 0; // UTC milliseconds since the epoch
    BoardKey board;
    int channel = 0; // 0 or 1
    bool present = false;
    QString rom; // the ROM code's usual name, "10-000801523ba2"; empty when absent
    double celsius = 0;
    bool alarm = false;
    int th = 0;
    int tl = 0;

    // Whether anything a person would see of the sensor differs (the time aside).
    bool sameReading(const HistoryRow& o) const {
        if (present != o.present)
            return false;
        return !present || (rom == o.rom && celsius == o.celsius && alarm == o.alarm && th == o.th && tl == o.tl);
    }
};

struct HistoryEvent {
    enum class Kind {
        BoardSilent,
        BoardBack,
        SensorGone,
        SensorBack,
        ThresholdsWritten,
        SensorReplaced,
        AlarmOn,
        AlarmOff
    };
    qint64 msecs = 0;
    BoardKey board;
    std::optional<int> channel; // for the sensor events and threshold writes
    Kind kind = Kind::BoardSilent;
    // The sensor's ROM code "10-000801523ba2" (replaced: "10-000801523ba2, was 10-000801523b17"), "TH 30, TL 10".
    QString detail;

    // The kind as the store keeps it: "board silent", "sensor back", ... Stores written by every release rely on
    // these words.
    static QString kindName(Kind kind);
    static std::optional<Kind> kindOf(const QString& name);
    // The kind as it is printed, in the words of watch's events and ES1WR_EVENT: "board-silent", "sensor-back",
    // "thresholds-written", ...
    static QString eventName(Kind kind);
};

} // namespace es1wr
