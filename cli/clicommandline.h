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

        // What the program exits with when it ends here: 0 after the help or the version, 2 for a bad command line
        // (nothing was opened or sent). Run: 0, the runner's own code follows.
        int exitCode() const;
        // A bad command line as stderr tells it: what is wrong, then where the help is.
        QString refusal() const;
    };

    // args as main() got them, program name first.
    static Result parse(const QStringList& args);
};

} // namespace es1wr
