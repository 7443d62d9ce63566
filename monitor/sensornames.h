// The names people give their sensors (by ROM code) and boards (by line and address), as a names file holds them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/boardid.h"
#include "monitor/cycleresult.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <tuple>

namespace es1wr {

// One line a name, "#" starts a comment line:
//   10-000801523ba2 = Freezer     a sensor by its ROM code, wherever it is plugged in
//   board 130 = Cellar            the board at address 130 of a bus, on any line
//   board COM2 130 = Garage       the same address on COM2 only (a device path, /dev/ttyUSB0, in place of COM2)
//   board COM1 = Lab              the board on COM1 point to point
// A line that says nothing sensible is a problem with its number; the others apply, a later one over an earlier.
class SensorNames {
public:
    static constexpr qsizetype kLongestName = 64; // characters
    static constexpr qint64 kLongestFile = 256 * 1024;

    struct Problem {
        int line = 0; // 1 for the first
        QString text;
    };

    // The names of a file's text; problems gets what was wrong, line by line.
    static SensorNames parse(const QByteArray& text, QList<Problem>* problems = nullptr);
    // The names of files read in turn, a later one's over an earlier one's; a file that is not there is skipped.
    // problems gets "PATH:LINE: what is wrong" (or "PATH: why it cannot be read").
    static SensorNames read(const QStringList& paths, QStringList* problems = nullptr);

    // A names file's text; nothing and why when it cannot be read (not a regular file, too long).
    static std::optional<QByteArray> readFile(const QString& path, QString* why);
    // Another file's names over these.
    void add(const SensorNames& later);

    // The user's file (~/.config/es1wr/names, or under $XDG_CONFIG_HOME) and the system's (/etc/es1wr/names).
    static QString userPath();
    static QString systemPath();

    // Why a name cannot be given (empty, too long, a control character); empty when it can.
    static QString refusal(const QString& name);
    // The text with the sensor's line set to the name (the first line of the sensor changed, any others dropped, a
    // new line appended when there was none), or taken out when the name is empty; every other line as it was.
    static QByteArray withSensor(const QByteArray& text, const RomCode& rom, const QString& name);
    // The same into the file, written whole or not at all (its folder made when missing); false and why.
    static bool writeSensor(const QString& path, const RomCode& rom, const QString& name, QString* why);

    // Empty when the sensor or board has no name.
    QString sensor(const RomCode& rom) const { return sensor(rom.name()); }
    QString sensor(const QString& romName) const; // "10-000801523ba2", either case
    QString board(const BoardId& board) const { return this->board(board.port, board.device, board.address); }
    // address 0: point to point. device may be empty (a line that cannot tell), port 0 (the history knows none).
    QString board(int port, const QString& device, int address) const;
    // The names into the result: the board's and those of the sensors it read.
    void apply(CycleResult& result) const;
    bool isEmpty() const { return m_sensors.empty() && m_boards.empty(); }

    bool operator==(const SensorNames&) const = default;

private:
    // Of a board line: the line as COMn (port) or a device path, and the address (0: point to point).
    struct BoardLine {
        int port = 0;   // 0: not given
        QString device; // empty: not given
        int address = 0;
        bool operator==(const BoardLine&) const = default;
        bool operator<(const BoardLine& o) const {
            return std::tie(port, device, address) < std::tie(o.port, o.device, o.address);
        }
    };
    // What a line's left side names; nothing and why when it names nothing.
    static std::optional<QString> sensorKey(const QString& key);
    static std::optional<BoardLine> boardKey(const QString& key, QString* why);

    std::map<QString, QString> m_sensors; // by lower-case ROM code name
    std::map<BoardLine, QString> m_boards;
};

} // namespace es1wr
