// A threshold as a whole number of °C, as the CLI's --th/--tl and the MQTT command topics give it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/thresholdnumber.h"

namespace es1wr {

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

QString ThresholdNumber::quoted(QByteArrayView payload) {
    QString text;
    for (qsizetype i = 0; i < payload.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(payload[i]);
        if (c >= 0x20 && c <= 0x7E && c != '\\')
            text += QChar(c);
        else
            text += QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
    }
    if (payload.size() > kLongest)
        text += QStringLiteral("...");
    return text;
}

std::optional<int8_t> ThresholdNumber::parse(QByteArrayView payload, QString* why) {
    return parse(payload, why, nullptr);
}

std::optional<int8_t> ThresholdNumber::parseRounding(QByteArrayView payload, QString* why, bool* rounded) {
    *rounded = false;
    return parse(payload, why, rounded);
}

// rounded: null when a fraction other than zeros is refused.
std::optional<int8_t> ThresholdNumber::parse(QByteArrayView payload, QString* why, bool* rounded) {
    const auto fail = [&](const QString& reason) -> std::optional<int8_t> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString notWhole = QStringLiteral("'%1' is not a whole number of °C").arg(quoted(payload));
    if (payload.size() > kLongest)
        return fail(notWhole);
    qsizetype begin = 0;
    qsizetype end = payload.size();
    while (begin < end && isSpace(payload[begin]))
        ++begin;
    while (end > begin && isSpace(payload[end - 1]))
        --end;
    qsizetype i = begin;
    bool negative = false;
    if (i < end && (payload[i] == '+' || payload[i] == '-'))
        negative = payload[i++] == '-';
    int value = 0;
    qsizetype digits = 0;
    for (; i < end && isDigit(payload[i]); ++i, ++digits)
        if (digits < 4) // more than four digits is out of range anyway; the count keeps it from overflowing
            value = value * 10 + (payload[i] - '0');
    if (digits == 0)
        return fail(notWhole);
    bool up = false; // the fraction is a half or more
    if (i < end && payload[i] == '.') {
        qsizetype fraction = 0;
        bool zeros = true;
        for (++i; i < end && isDigit(payload[i]); ++i, ++fraction) {
            if (fraction == 0)
                up = payload[i] >= '5';
            zeros = zeros && payload[i] == '0';
        }
        if (fraction == 0 || (!zeros && !rounded))
            return fail(notWhole);
        if (!zeros)
            *rounded = true;
        else
            up = false;
    }
    if (i != end)
        return fail(notWhole);
    if (up)
        ++value;
    if (negative)
        value = -value;
    if (digits > 4 || value < kMin || value > kMax)
        return fail(QStringLiteral("%1 is outside %2\u2026%3")
                        .arg(quoted(payload.sliced(begin, end - begin)), QString::number(kMin), QString::number(kMax)));
    return static_cast<int8_t>(value);
}

} // namespace es1wr
