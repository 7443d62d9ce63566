// A line of text that gives way to the room it has: cut at its end with "…" where it does not fit, in full in its
// tooltip and to a screen reader.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace es1wr {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    // As wide as the whole text would like, content with less.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void elide();

    QString m_full;
    // The hints are asked for at every layout of the line's parent: measured when the text or font changes, not
    // then (a status line renewed every cycle would shape its text twice more a cycle).
    int m_fullWidth = 0;
    mutable int m_height = -1;
};

} // namespace es1wr
