// A line of text that gives way to the room it has: cut at its end with "…" where it does not fit, in full in its
// tooltip and to a screen reader.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/elidinglabel.h"

namespace es1wr {

void ElidingLabel::setFullText(const QString& text) {
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    elide();
}

QSize ElidingLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + m.left() + m.right() + 2 * margin(), hint.height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    elide();
}

void ElidingLabel::elide() {
    // Until it is shown, it has no room of its own yet: the whole text.
    if (!isVisible()) {
        if (text() != m_full)
            setText(m_full);
        return;
    }
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(room, 0));
    if (shown != text())
        setText(shown);
}

} // namespace es1wr
