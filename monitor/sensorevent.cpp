// The names, words and details of an event.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensorevent.h"

#include "monitor/sensortexts.h"

#include <array>

namespace es1wr {

namespace {
// Indexed by the value of SensorEvent::Kind, so the names stand in the order of the enumerators:
// SensorReplaced is 4 and gives "sensor-replaced". A kind put into the middle of the enum needs
// its name at the same place here, and a larger array.
constexpr std::array<const char*, 7> kKindNames{"alarm-on",        "alarm-off",    "sensor-gone", "sensor-back",
                                                "sensor-replaced", "board-silent", "board-back"};
} // namespace

QString SensorEvent::kindName(Kind kind) {
    return QString::fromLatin1(kKindNames[static_cast<std::size_t>(kind)]);
}

QString SensorEvent::text() const {
    // A board's event has no channel or sensor, so it returns before the channel is put into words
    // below.
    switch (kind) {
    case Kind::BoardSilent:
        return board.name() + QStringLiteral(" does not answer");
    case Kind::BoardBack:
        return board.name() + QStringLiteral(" answers again");
    default:
        break;
    }
    // The channel counts from 0 inside and from 1 in words. In a master-slave mode the board comes
    // first, as in "board 130, channel 1 (Freezer)"; point to point it is left out. The ROM codes
    // below are filled into their own literals before these are joined to this text, so a "%1" in
    // a user's name is not taken for a placeholder.
    const QString where = (board.masterSlave() ? board.name() + QStringLiteral(", ") : QString()) +
                          QStringLiteral("channel %1").arg(channel.value_or(0) + 1) +
                          (name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name));
    switch (kind) {
    case Kind::AlarmOn:
        return where + QStringLiteral(": alarm");
    case Kind::AlarmOff:
        return where + QStringLiteral(": alarm over");
    case Kind::SensorGone:
        return where + QStringLiteral(": sensor %1 gone").arg(rom.name());
    case Kind::SensorBack:
        return where + QStringLiteral(": sensor %1 there").arg(rom.name());
    case Kind::SensorReplaced:
        return where + QStringLiteral(": sensor %1 in place of %2").arg(rom.name(), previousRom.name());
    default:
        return where;
    }
}

std::vector<std::pair<QString, QString>> SensorEvent::fields() const {
    // Keeps a missing value apart from a value of 0: none gives an empty text, 0 gives "0".
    const auto number = [](const std::optional<int>& n) { return n ? QString::number(*n) : QString(); };
    return {
        {QStringLiteral("event"), kindName(kind)},
        {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("board"), board.key()},
        {QStringLiteral("device"), board.device},
        {QStringLiteral("channel"), channel ? QString::number(*channel + 1) : QString()},
        {QStringLiteral("rom"), ofSensor() ? rom.name() : QString()},
        {QStringLiteral("previous_rom"), kind == Kind::SensorReplaced ? previousRom.name() : QString()},
        {QStringLiteral("name"), name},
        // As the readings write a temperature ("21.0", "28.375"), never the locale's decimal comma.
        {QStringLiteral("temperature"), celsius ? SensorTexts::number(*celsius) : QString()},
        {QStringLiteral("th"), number(th)},
        {QStringLiteral("tl"), number(tl)},
        {QStringLiteral("board_name"), boardName},
    };
}

} // namespace es1wr
