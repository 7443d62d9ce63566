// The window's command line: start settings and port devices, --help and --version.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace es1wr {

struct StartOptions {
    std::optional<int32_t> port; // 1..4
    std::optional<LinkSettings::Baud> baud;
    std::optional<LinkSettings::Mode> mode;
    std::optional<int32_t> address; // 128..255
    std::array<QString, 4> devices; // --com1..--com4; empty: not given
    QString history;                // --history: the history file; empty: the default one
    bool noHistory = false;         // --no-history: record nothing
    QString names;                  // --names: the one names file, read and written; empty: the system's and user's

    // The settings to start with: these options over the remembered ones.
    LinkSettings over(LinkSettings remembered) const;
};

class CommandLine {
public:
    enum class Action { Run, Help, Version, Error };
    struct Result {
        Action action = Action::Run;
        StartOptions options;
        QString text; // the help, the version line, or what is wrong
    };

    // args as QCoreApplication::arguments() gives them (Qt's own options already taken out), program name first.
    static Result parse(const QStringList& args);
    // The arguments without the options that Qt's application object takes for itself (-platform X, -style X,
    // -reverse, ...), so that the program's own can be checked before a display is needed.
    static QStringList withoutQtOptions(const QStringList& args);
};

} // namespace es1wr
