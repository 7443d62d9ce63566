// A line of text that gives way to the room it has: cut at its end with "…" where it does not fit, in full in its
// tooltip and to a screen reader.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/elidinglabel.h"

#include <QEvent>

namespace es1wr {

void ElidingLabel::setFullText(const QString& text) {
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    m_fullWidth = fontMetrics().horizontalAdvance(m_full);
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    elide();
}

QSize ElidingLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {m_fullWidth + m.left() + m.right() + 2 * margin(), minimumSizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    // One line of text whatever it says: the height of a line, as the label measures it for "…".
    if (m_height < 0) {
        const QMargins m = contentsMargins();
        m_height = fontMetrics().height() + m.top() + m.bottom() + 2 * margin();
    }
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, m_height};
}

void ElidingLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_height = -1;
        m_fullWidth = fontMetrics().horizontalAdvance(m_full);
        updateGeometry();
        elide();
    }
    QLabel::changeEvent(event);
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
