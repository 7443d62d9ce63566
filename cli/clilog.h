// Logging of es1wr-cli: its own category es1wr.cli, and stderr lines that start with the program's name.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcCli)

class CliLog {
public:
    // Routes every log message to stderr as "es1wr-cli: message" (other categories name themselves), with its
    // priority when stderr is the journal. The link's
    // and monitor's own lines are off unless verbose: the program says what went wrong in its own words, once.
    // QT_LOGGING_RULES still has the last word.
    static void install(bool verbose);
    // A line of progress at the foot of a terminal: shown only when stderr is one, taken away before every log
    // line and drawn again after it. Empty: none.
    static void setProgress(const QString& text);
};
} // namespace es1wr
