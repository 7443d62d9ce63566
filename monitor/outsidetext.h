// Text from outside (names, names-file keys, device paths, config values) as it may go into a log line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

namespace es1wr {

class OutsideText {
public:
    // The text with its control and format characters written as \xNN or \u{NNNN}, so that an escape sequence
    // in a name reaches the terminal or the journal as characters to read, never as a command to it.
    static QString printable(QStringView text);
};

} // namespace es1wr
