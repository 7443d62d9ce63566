// Logging of es1wr-cli: its own category es1wr.cli, and stderr lines that start with the program's name.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcCli)

class CliLog {
public:
    // Routes every log message to stderr as "es1wr-cli: message" (other categories name themselves). The link's
    // and monitor's own lines are off unless verbose: the program says what went wrong in its own words, once.
    // QT_LOGGING_RULES still has the last word.
    static void install(bool verbose);
};
} // namespace es1wr
