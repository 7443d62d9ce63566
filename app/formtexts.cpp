// The texts of the window's fixed boxes: ROM code, temperature register, thresholds and the library's release, the
// same whatever the locale.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/formtexts.h"

#include "monitor/sensortexts.h"

namespace es1wr {

QString FormTexts::romCode(const std::array<uint8_t, 8>& rom) {
    QString text;
    for (uint8_t b : rom)
        text.prepend(QString::number(b).rightJustified(4, u' '));
    return text;
}

QString FormTexts::temperature(uint8_t lsb, uint8_t msb) {
    return halfDegrees(static_cast<int16_t>(static_cast<uint16_t>(msb << 8 | lsb)));
}

QString FormTexts::halfDegrees(int halves) {
    // QString::number formats in the C locale: a full stop also on a German desktop.
    return QString::number(halves / 2.0, 'f', 1).rightJustified(3, u' ');
}

QString FormTexts::threshold(uint8_t value) {
    return QString::number(static_cast<int8_t>(value)).rightJustified(8, u' ');
}

QString FormTexts::libraryRelease(int32_t release) {
    // No range test: a number outside 0..99 shows whatever characters the arithmetic gives.
    const int32_t tens = release / 10; // truncates toward zero, so units has the sign of release
    return SensorTexts::release(tens, release - 10 * tens);
}

} // namespace es1wr
