// A threshold as a whole number of °C, as the CLI's --th/--tl and the MQTT command topics give it.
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
    // The text as it may be quoted in a log line or a result: printable ASCII, other bytes as \xHH, cut after
    // kLongest bytes with "...".
    static QString quoted(QByteArrayView text);

private:
    static std::optional<int8_t> parse(QByteArrayView text, QString* why, bool* rounded);
};

} // namespace es1wr
