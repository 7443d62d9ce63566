// The look of the window's group boxes: the caption sits in the frame line, at its left.
#pragma once

#include <QProxyStyle>

// Fusion puts a group box's caption above its frame, which pushes the frame down into the controls that the
// form places right under the caption; here the frame runs through the middle of the caption instead.
class FrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kCaptionLeft = 8; // from the box's left edge

    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};
