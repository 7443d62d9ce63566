// A threshold as a number, as the CLI's --th/--tl and the MQTT command topics give it: whole °C, or °F.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/thresholdnumber.h"

#include <algorithm>

namespace es1wr {

namespace {
// Reads a threshold typed as text without any locale or floating point. scan() splits the bytes
// into sign, digits and fraction and refuses any other form; the callers turn those parts into a
// number. parse() gives whole degrees within kMin and kMax, either refusing a fraction or rounding
// it, while parseThousandths() keeps three decimals. quoted() makes the input printable for the
// error texts.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

// Works byte by byte, so a UTF-8 degree sign shows as "\xc2\xb0". The backslash is escaped too, so
// an escape cannot be confused with typed text. kLongest counts input bytes; the result can be
// longer.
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

std::optional<ThresholdNumber::Decimal> ThresholdNumber::scan(QByteArrayView payload) {
    // Measured before trimming, so surrounding spaces count towards the limit.
    if (payload.size() > kLongest)
        return std::nullopt;
    qsizetype begin = 0;
    qsizetype end = payload.size();
    while (begin < end && isSpace(payload[begin]))
        ++begin;
    while (end > begin && isSpace(payload[end - 1]))
        --end;
    Decimal d;
    d.trimmed = payload.sliced(begin, end - begin);
    qsizetype i = begin;
    if (i < end && (payload[i] == '+' || payload[i] == '-'))
        d.negative = payload[i++] == '-';
    const qsizetype digits = i;
    while (i < end && isDigit(payload[i]))
        ++i;
    d.digits = payload.sliced(digits, i - digits);
    // At least one digit must precede the point: "+" and ".5" are refused, as is "5." further
    // down.
    if (d.digits.isEmpty())
        return std::nullopt;
    if (i < end && payload[i] == '.') {
        const qsizetype fraction = ++i;
        while (i < end && isDigit(payload[i]))
            ++i;
        d.fraction = payload.sliced(fraction, i - fraction);
        if (d.fraction.isEmpty())
            return std::nullopt;
    }
    // Anything left over, as in "12a" or "1 2", refuses the whole text.
    if (i != end)
        return std::nullopt;
    return d;
}

std::optional<qint64> ThresholdNumber::parseThousandths(QByteArrayView payload) {
    const auto d = scan(payload);
    if (!d || d->digits.size() > 4 || d->fraction.size() > 3)
        return std::nullopt;
    qint64 value = 0;
    for (char c : d->digits)
        value = value * 10 + (c - '0');
    // Pads the fraction to three places: "21.5" goes 21, 215, 2150, 21500.
    for (qsizetype i = 0; i < 3; ++i)
        value = value * 10 + (i < d->fraction.size() ? d->fraction[i] - '0' : 0);
    return d->negative ? -value : value;
}

// rounded: null when a fraction other than zeros is refused.
std::optional<int8_t> ThresholdNumber::parse(QByteArrayView payload, QString* why, bool* rounded) {
    const auto fail = [&](const QString& reason) -> std::optional<int8_t> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString notWhole = QStringLiteral("'%1' is not a whole number of °C").arg(quoted(payload));
    const auto d = scan(payload);
    if (!d)
        return fail(notWhole);
    int value = 0;
    for (qsizetype i = 0; i < d->digits.size() && i < 4; ++i) // more than four digits is out of range anyway
        value = value * 10 + (d->digits[i] - '0');
    // Also true for an empty fraction, so fraction[0] below is read only when a digit exists.
    const bool zeros = std::all_of(d->fraction.begin(), d->fraction.end(), [](char c) { return c == '0'; });
    if (!zeros) {
        if (!rounded)
            return fail(notWhole);
        *rounded = true;
        // The first digit alone decides. Rounding happens before the sign is applied, so halves go
        // away from zero: "-10.5" gives 11, then -11.
        if (d->fraction[0] >= '5') // the fraction is a half or more
            ++value;
    }
    if (d->negative)
        value = -value;
    // The digit count is tested as well because the loop stopped after four: "00215" has been read
    // as 21. The range must hold before the cast to int8_t.
    if (d->digits.size() > 4 || value < kMin || value > kMax)
        return fail(QStringLiteral("%1 is outside %2\u2026%3")
                        .arg(quoted(d->trimmed), QString::number(kMin), QString::number(kMax)));
    return static_cast<int8_t>(value);
}

} // namespace es1wr
