// Limits what the user can type into a threshold edit, without cutting the longer texts the program puts there.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QValidator>

namespace es1wr {

// QLineEdit::maxLength would also cut the program's 8-character texts; a validator only judges typing.
class TypingLimit : public QValidator {
    Q_OBJECT
public:
    static constexpr int kMaxTyped = 4; // the longest threshold, -128

    using QValidator::QValidator;
    State validate(QString& input, int&) const override { return input.size() <= kMaxTyped ? Acceptable : Invalid; }
};

} // namespace es1wr
