// Where the window looks other than Fusion would draw it: group box captions and the address list.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QProxyStyle>

namespace es1wr {

// Fusion puts a group box's caption above its frame, which pushes the frame down into the controls that the
// form places right under the caption; here the frame runs through the middle of the caption instead.
// Fusion also opens a drop-down list around the current item, ignoring how many rows it should show.
class FormStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kCaptionLeft = 8; // from the box's left edge

    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace es1wr
