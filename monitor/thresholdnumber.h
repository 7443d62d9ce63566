// A threshold as a number, as the CLI's --th/--tl and the MQTT command topics give it: whole °C, or °F.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace es1wr {

class ThresholdNumber {
public:
    static constexpr int kMin = -128;
    static constexpr int kMax = 127;
    static constexpr qsizetype kLongest = 32; // bytes; a longer text is no value

    // A whole number of °C from -128 to 127, in decimal with an optional sign, as a user types it or Home
    // Assistant sends it ("30"); a fraction of zeros only ("30.0") is whole too. Spaces around it are allowed,
    // nothing else (no hexadecimal: that is the window's own spelling). When there is no value, why says what is
    // wrong ("'7.5' is not a whole number of °C", "200 is outside -128…127").
    static std::optional<int8_t> parse(QByteArrayView text, QString* why = nullptr);
    // As parse(), and a decimal fraction is taken too, rounded to the nearest whole °C (halves away from zero):
    // Home Assistant shows a °C number entity in °F to a user who chose °F, and sends back the value converted to
    // °C ("30.5555555555556"). rounded says whether the value had a fraction.
    static std::optional<int8_t> parseRounding(QByteArrayView text, QString* why, bool* rounded);
    // A decimal number in thousandths, as --th and --tl take °F: an optional sign, one to four digits and up to three
    // decimals after a full stop, spaces around it as parse() allows them ("98.6" is 98600). Nothing when it is not
    // such a number; the range is the caller's.
    static std::optional<qint64> parseThousandths(QByteArrayView text);
    // The text as it may be quoted in a log line or a result: printable ASCII, other bytes as \xHH, cut after
    // kLongest bytes with "...".
    static QString quoted(QByteArrayView text);

private:
    // A decimal number as it was written: digits before and after the full stop, spaces around it trimmed.
    struct Decimal {
        bool negative = false;
        QByteArrayView digits;   // before the full stop: at least one
        QByteArrayView fraction; // after it: none without a full stop, at least one with it
        QByteArrayView trimmed;  // the whole number, without the spaces around it
    };
    // Nothing when the text is longer than kLongest or is no decimal number with an optional sign.
    static std::optional<Decimal> scan(QByteArrayView text);
    static std::optional<int8_t> parse(QByteArrayView text, QString* why, bool* rounded);
};

} // namespace es1wr
