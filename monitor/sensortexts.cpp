// A reading's texts that every output shares: the temperature as a number, the family, the alarm and releases, the
// same whatever the user's locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensortexts.h"

namespace es1wr {

QString SensorTexts::family(const RomCode& rom) {
    switch (rom.thermometer()) {
    case Thermometer::DS18S20:
        return QStringLiteral("DS18S20");
    case Thermometer::DS18B20:
        return QStringLiteral("DS18B20");
    case Thermometer::DS1822:
        return QStringLiteral("DS1822");
    case Thermometer::DS1825:
        return QStringLiteral("DS1825");
    case Thermometer::Other:
        break;
    }
    return QStringLiteral("a 1-Wire device of family %1").arg(rom.family(), 2, 16, QLatin1Char('0'));
}

QString SensorTexts::number(double degrees) {
    QString text = QString::number(degrees, 'f', 4);
    qsizetype end = text.size();
    while (text[end - 1] == u'0' && text[end - 2] != u'.')
        --end;
    text.truncate(end);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

QString SensorTexts::alarm(SensorReading::Alarm alarm) {
    switch (alarm) {
    case SensorReading::Alarm::On:
        return QStringLiteral("alarm on");
    case SensorReading::Alarm::Off:
        return QStringLiteral("alarm off");
    case SensorReading::Alarm::NotRead:
        break;
    }
    return QStringLiteral("alarm not read yet");
}

QString SensorTexts::release(int32_t tens, int32_t units) {
    const auto character = [](int32_t code) { return QChar(char16_t(static_cast<uint8_t>(48 + code))); };
    return QString(character(tens)) + u'.' + character(units);
}

} // namespace es1wr
