// Converts what the user typed as a TH or TL threshold into the byte the sensor holds.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/thresholdtext.h"

namespace es1wr {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int32_t> ThresholdText::toInteger(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    text = text.mid(i);

    qsizetype prefix = 0;
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        prefix = 2;
    else if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        prefix = 1;
    if (prefix > 0) {
        const QStringView digits = text.mid(prefix);
        if (digits.isEmpty())
            return std::nullopt;
        uint64_t value = 0;
        for (QChar c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFu) // more than eight digits, leading zeros aside
                return std::nullopt;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }

    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    int64_t value = 0;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint8_t> ThresholdText::toByte(QStringView text, QString* why) {
    const auto value = toInteger(text);
    if (!value) {
        if (why)
            *why = QStringLiteral("is not an integer");
        return std::nullopt;
    }
    // Writing only the low eight bits would turn 200 into -56 in the sensor without a word.
    if (*value < -128 || *value > 127) {
        if (why)
            *why = QStringLiteral("is outside \u2212128\u2026127");
        return std::nullopt;
    }
    return static_cast<uint8_t>(*value);
}

} // namespace es1wr
