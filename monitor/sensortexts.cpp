// The texts a sensor panel shows: ROM code, temperature and thresholds, the same whatever the user's locale.
#include "sensortexts.h"

QString SensorTexts::romCode(const std::array<uint8_t, 8>& rom) {
    QString text;
    for (uint8_t b : rom)
        text.prepend(QString::number(b).rightJustified(4, u' '));
    return text;
}

QString SensorTexts::temperature(uint8_t lsb, uint8_t msb) {
    const auto raw = static_cast<int16_t>(static_cast<uint16_t>(msb << 8 | lsb));
    // QString::number formats in the C locale: a full stop also on a German desktop.
    return QString::number(raw / 2.0, 'f', 1).rightJustified(3, u' ');
}

QString SensorTexts::threshold(uint8_t value) {
    return QString::number(static_cast<int8_t>(value)).rightJustified(8, u' ');
}
