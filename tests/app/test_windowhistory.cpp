// The window's history: the charts opened from the sensor panels, and a history file it does not record into.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace es1wr;

class TestWindowHistory : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void historyFromThePanels();
    void notRecordingIsTold_data();
    void notRecordingIsTold();
};

// History… in a panel's context menu opens that sensor's chart; Ctrl+H the chart of the panel with the focus. The
// form itself gains no control.
void TestWindowHistory::historyFromThePanels() {
    ScriptedLink link;
    QTemporaryDir dir;
    StartOptions options;
    options.history = dir.filePath("h.sqlite");
    TEs1WrFrm frm(link, options);
    frm.monitor().stop();
    frm.show();
    QVERIFY(frm.recorder().recording());
    QVERIFY(frm.findChild<QLabel*>("HistoryLine")->isHidden());

    auto* group = frm.findChild<QGroupBox*>("Sens2Grp");
    QString offered;
    QTimer::singleShot(0, [&offered] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* history = menu->actions().value(0);
        offered = history->text() + u' ' + history->shortcut().toString();
        history->trigger();
        menu->close();
    });
    emit group->customContextMenuRequested(QPoint(10, 10));
    QCOMPARE(offered, QString("History… Ctrl+H"));
    auto* second = frm.findChild<HistoryWindow*>();
    QVERIFY(!second); // a window of its own, not a child of the form
    const auto windows = [] {
        QList<HistoryWindow*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* h = qobject_cast<HistoryWindow*>(w); h && h->isVisible())
                found << h;
        return found;
    };
    QCOMPARE(windows().size(), 1);
    QCOMPARE(windows().front()->windowTitle(), QString("History of sensor 2"));

    QApplication::setActiveWindow(&frm);
    QVERIFY(QTest::qWaitForWindowActive(&frm));
    auto* edit = frm.findChild<QLineEdit*>("TH1Wn");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(windows().size(), 2);
    QVERIFY(windows().contains(frm.showHistory(0)));
    QCOMPARE(frm.showHistory(0)->windowTitle(), QString("History of sensor 1"));
    // Again: the open one is raised, no second one.
    QCOMPARE(frm.showHistory(0), frm.showHistory(0));
    QCOMPARE(windows().size(), 2);
}

void TestWindowHistory::notRecordingIsTold_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");
    QTest::newRow("not a history file") << QByteArray("my notes\n") << "is not a history file";
    QTest::newRow("empty") << QByteArray() << "is an empty file";
}

// A history file that is not ours: the window polls as before, says in its status line that it does not record, and
// leaves the file as it was.
void TestWindowHistory::notRecordingIsTold() {
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath("h.sqlite");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    ScriptedLink link;
    StartOptions options;
    options.history = path;
    TEs1WrFrm frm(link, options);
    QVERIFY(frm.monitor().polling());
    QVERIFY(!frm.recorder().recording());
    auto* line = frm.findChild<QLabel*>("HistoryLine");
    QVERIFY(!line->isHidden());
    // In full in its tooltip: the line under the form is cut to the window's width.
    QVERIFY2(line->toolTip().startsWith("Not recording: " + path + " ") && line->toolTip().contains(said),
             qPrintable(line->toolTip()));
    QVERIFY(!frm.statusText().contains("recording"));
    frm.monitor().stop();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
}

QTEST_MAIN(TestWindowHistory)
#include "test_windowhistory.moc"
