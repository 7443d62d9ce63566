// Where the window looks other than Fusion would draw it: group box captions and the address list.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/formstyle.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

namespace es1wr {

QRect FormStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, part, widget);
    const QFontMetrics metrics = box->fontMetrics;
    const QRect caption(kCaptionLeft, 0, metrics.horizontalAdvance(box->text), metrics.height());
    const QRect frame = box->rect.adjusted(0, caption.center().y(), 0, 0);
    switch (part) {
    case SC_GroupBoxLabel:
        return caption;
    case SC_GroupBoxFrame:
        return frame;
    case SC_GroupBoxContents:
        return frame.adjusted(2, caption.bottom() - frame.top() + 1, -2, -2);
    default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void FormStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);

    // An etched frame, broken where the caption (with its own leading and trailing spaces) stands.
    // Fusion's own group box frame keeps a margin above it for a caption on top, so it is drawn here.
    painter->save();
    QRegion around(box->rect);
    if (!box->text.isEmpty())
        around -= caption;
    painter->setClipRegion(around);
    qDrawShadeRect(painter, subControlRect(control, option, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
    painter->restore();

    proxy()->drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, box->palette,
                          box->state & State_Enabled, box->text, QPalette::WindowText);
}

int FormStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == SH_ComboBox_Popup)
        return 0; // a plain list below the box, with the box's number of visible rows
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace es1wr
