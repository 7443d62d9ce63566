// The texts the window shows: ROM code, temperature, thresholds and releases, the same whatever the user's locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensortexts.h"

namespace es1wr {

QString SensorTexts::romCode(const std::array<uint8_t, 8>& rom) {
    QString text;
    for (uint8_t b : rom)
        text.prepend(QString::number(b).rightJustified(4, u' '));
    return text;
}

QString SensorTexts::temperature(uint8_t lsb, uint8_t msb) {
    return halfDegrees(static_cast<int16_t>(static_cast<uint16_t>(msb << 8 | lsb)));
}

QString SensorTexts::halfDegrees(int halves) {
    // QString::number formats in the C locale: a full stop also on a German desktop.
    return QString::number(halves / 2.0, 'f', 1).rightJustified(3, u' ');
}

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

QString SensorTexts::threshold(uint8_t value) {
    return QString::number(static_cast<int8_t>(value)).rightJustified(8, u' ');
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

QString SensorTexts::libraryRelease(int32_t release) {
    // No range test: a number outside 0..99 shows whatever characters the arithmetic gives.
    const int32_t tens = release / 10; // truncates toward zero, so units has the sign of release
    return SensorTexts::release(tens, release - 10 * tens);
}

} // namespace es1wr
