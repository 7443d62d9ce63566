// The command line of es1wr-cli: a subcommand first, then its options; checked whole before anything is opened.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"

#include <QString>
#include <QStringList>

namespace es1wr {

class CliCommandLine {
public:
    enum class Action { Run, Help, Version, Error };
    struct Result {
        Action action = Action::Run;
        CliOptions options;
        QString text;    // the help, the version line, or what is wrong
        QString command; // the subcommand's name, for "Try 'es1wr-cli read --help'"
    };

    // args as main() got them, program name first.
    static Result parse(const QStringList& args);
};

} // namespace es1wr
