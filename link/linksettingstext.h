// The link settings as the command lines and the config file spell them: one parser for both programs.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"

#include <QString>

#include <optional>

namespace es1wr {

class LinkSettingsText {
public:
    // Each gives the setting of an option's value, or nothing and why, naming the option as both command lines
    // do ("--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '19201'").

    // A port number 1..4 ("2").
    static std::optional<int32_t> port(const QString& text, QString* why = nullptr);
    // A rate in baud ("19200"), as a number is read (spaces around it, a sign and leading zeros are no matter).
    static std::optional<LinkSettings::Baud> baud(const QString& text, QString* why = nullptr);
    // The mode's name, exactly: p2p, ms1 or ms2.
    static std::optional<LinkSettings::Mode> mode(const QString& text, QString* why = nullptr);
    // One slave address, 128..255.
    static std::optional<int32_t> address(const QString& text, QString* why = nullptr);

    static QString modeName(LinkSettings::Mode mode);
};

} // namespace es1wr
