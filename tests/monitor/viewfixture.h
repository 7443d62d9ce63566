// A bare window with the controls the poll cycle drives, for tests that need no designed form.
#pragma once

#include "monitorview.h"
#include "tag.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

// Builds the window's controls in code and hands them to a MonitorView, which a test then gives to
// the poll cycle. The view just points at the timer and the widgets: the fixture holds the timer,
// and the window deletes the widgets as its children. The fixture must therefore outlive whatever
// uses the view, and an application with a GUI has to exist before it is built.
struct ViewFixture {
    QWidget window;
    QTimer commTmr;
    MonitorView view;

    ViewFixture() {
        view.CommTmr = &commTmr;
        commTmr.setInterval(100);
        view.NameSel = new QComboBox(&window);
        // The index is the address minus 128, so index 0 selects address 128.
        for (int a = 128; a <= 255; ++a)
            view.NameSel->addItem(QString::number(a));
        view.NameSel->setCurrentIndex(0);
        view.FwTitLb = new QLabel(&window);
        view.FwrLb = new QLabel(&window);
        view.AlmOnImg = picture(Qt::yellow);
        view.AlmOffImg = picture(Qt::white);
        view.NoAlmImg = new QLabel(&window);
        for (SensorPanel& p : view.panel) {
            auto* group = new QWidget(&window);
            // Goes through the addresses of the pointers, so that the loop can fill in the panel's
            // own members.
            for (QLabel** l : {&p.RomCdLb, &p.RomCdWn, &p.TempLb, &p.TempWn, &p.AlmLb, &p.AlmImg, &p.THLb, &p.TLLb})
                *l = new QLabel(group);
            p.THWn = new QLineEdit(group);
            p.TLWn = new QLineEdit(group);
            p.TSetBtn = new QPushButton(QStringLiteral("Change TH && TL"), group);
            // As the window starts: the absent look.
            for (QWidget* w :
                 {static_cast<QWidget*>(p.RomCdLb), static_cast<QWidget*>(p.TempLb), static_cast<QWidget*>(p.AlmLb),
                  static_cast<QWidget*>(p.THLb), static_cast<QWidget*>(p.TLLb), static_cast<QWidget*>(p.TSetBtn)})
                w->setEnabled(false);
            p.THWn->setReadOnly(true);
            p.TLWn->setReadOnly(true);
            // Qt applies this limit to setText() as well, so longer program texts would be cut
            // until something lifts it.
            p.THWn->setMaxLength(4);
            p.TLWn->setMaxLength(4);
            SetTag(p.AlmImg, 2);
            SetTag(p.TSetBtn, 0);
        }
    }

    // Makes a label that merely carries a pixmap. The explicit hide() keeps it out of sight even
    // when the window is shown.
    QLabel* picture(Qt::GlobalColor colour) {
        QPixmap pm(32, 32);
        pm.fill(colour);
        auto* l = new QLabel(&window);
        l->setPixmap(pm);
        l->hide();
        return l;
    }
};
