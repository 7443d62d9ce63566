// What a person may want to act on: an alarm that starts or ends, a sensor that goes, comes back or is replaced,
// a board that falls silent or answers again.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/boardid.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace es1wr {

struct SensorEvent {
    enum class Kind { AlarmOn, AlarmOff, SensorGone, SensorBack, SensorReplaced, BoardSilent, BoardBack };

    Kind kind = Kind::BoardSilent;
    QDateTime time;             // of the cycle that saw it (UTC)
    BoardId board;              // the board it is of, its device included
    std::optional<int> channel; // 0 or 1; none for a board's event
    RomCode rom;                // the sensor the event is of (gone: the one that went; replaced: the new one)
    RomCode previousRom;        // replaced: the sensor that was there before
    // The sensor's name as the user gave it; empty while it has none.
    QString name;
    // The board's name as the user gave it; empty while it has none.
    QString boardName;
    // Of a sensor that is there (alarm on/off, back, replaced): its values. No temperature before its first
    // conversion (the scratchpad then holds the power-on value).
    std::optional<double> celsius;
    std::optional<int> th;
    std::optional<int> tl;

    bool ofSensor() const { return channel.has_value(); }
    // The kind as it is written on stderr and given to a command: "alarm-on", "board-silent", ...
    static QString kindName(Kind kind);
    // What happened, in words: "board 130, channel 1: alarm", "the board does not answer".
    QString text() const;
    // The details in a fixed order, the same for every kind (an empty value where a detail does not apply):
    // event, time, board, device, channel, rom, previous_rom, name, temperature (°C), th, tl, board_name (last, so
    // that what came before keeps its place).
    std::vector<std::pair<QString, QString>> fields() const;
    bool operator==(const SensorEvent&) const = default;
};

} // namespace es1wr
