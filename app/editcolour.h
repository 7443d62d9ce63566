// The background of a threshold edit: the window colour normally, yellow while the user types.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>

namespace es1wr {

class EditColour {
public:
    enum Colour { kWindow, kEditing };

    static void set(QLineEdit* edit, Colour colour) {
        QPalette p = edit->palette();
        p.setColor(QPalette::Base,
                   colour == kEditing ? QColor(Qt::yellow) : QGuiApplication::palette().color(QPalette::Base));
        edit->setPalette(p);
    }
    static bool isEditing(const QLineEdit* edit) { return edit->palette().color(QPalette::Base) == QColor(Qt::yellow); }
};

} // namespace es1wr
