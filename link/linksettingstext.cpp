// The link settings as the command lines and the config file spell them: one parser for both programs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linksettingstext.h"

#include <QStringList>

namespace es1wr {

namespace {

// The order is the rule here: a name's index is its mode code (p2p 0, ms1 1, ms2 2). mode() and
// modeName() both rely on it, so a reordered list would silently select another mode.
const QStringList kModeNames{QStringLiteral("p2p"), QStringLiteral("ms1"), QStringLiteral("ms2")};

// T appears only in the return type, so each caller has to name it. A null why drops the message.
template <typename T> std::optional<T> refuse(QString* why, const QString& text) {
    if (why)
        *why = text;
    return std::nullopt;
}

// A number within low..high, as QString::toInt reads it.
std::optional<int32_t> number(const QString& text, int32_t low, int32_t high) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

std::optional<int32_t> LinkSettingsText::port(const QString& text, QString* why) {
    if (const auto n = number(text, LinkSettings::kFirstPort, LinkSettings::kLastPort))
        return n;
    return refuse<int32_t>(why, QStringLiteral("--port must be 1..4, not '%1'").arg(text));
}

std::optional<LinkSettings::Baud> LinkSettingsText::baud(const QString& text, QString* why) {
    // No ok flag is needed: text that isn't a number reads as 0, which matches no rate and ends in
    // the refusal.
    const int32_t rate = text.toInt();
    for (size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == rate)
            return LinkSettings::baudOfCode(static_cast<int32_t>(i) + 1);
    return refuse<LinkSettings::Baud>(
        why, QStringLiteral("--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '%1'").arg(text));
}

std::optional<LinkSettings::Mode> LinkSettingsText::mode(const QString& text, QString* why) {
    // The match is case-sensitive, so "P2P" is refused.
    if (const qsizetype i = kModeNames.indexOf(text); i >= 0)
        return LinkSettings::modeOfCode(static_cast<int32_t>(i));
    return refuse<LinkSettings::Mode>(why, QStringLiteral("--mode must be p2p, ms1 or ms2, not '%1'").arg(text));
}

std::optional<int32_t> LinkSettingsText::address(const QString& text, QString* why) {
    if (const auto n = number(text, LinkSettings::kFirstAddress, LinkSettings::kLastAddress))
        return n;
    return refuse<int32_t>(why, QStringLiteral("--address must be 128..255, not '%1'").arg(text));
}

QString LinkSettingsText::modeName(LinkSettings::Mode mode) {
    // value() gives an empty string for a code outside the list, where operator[] would require a
    // valid index.
    return kModeNames.value(code(mode));
}

} // namespace es1wr
