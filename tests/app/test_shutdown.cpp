// Ending the program while a poll cycle waits for a silent board: the cycle finishes, then the event loop ends.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

using namespace es1wr;

class TestShutdown : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void endsAfterTheRunningCycle_data();
    void endsAfterTheRunningCycle();
};

void TestShutdown::endsAfterTheRunningCycle_data() {
    QTest::addColumn<bool>("byExitButton"); // otherwise the window is closed from its frame
    QTest::newRow("Exit") << true;
    QTest::newRow("window closed") << false;
}

void TestShutdown::endsAfterTheRunningCycle() {
    QFETCH(bool, byExitButton);
    ScriptedLink link; // no replies: the board check waits out its time-out
    auto* frm = new TEs1WrFrm(link);
    const QPointer<TEs1WrFrm> alive(frm);
    frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(frm));
    auto* fwTitLb = frm->findChild<QLabel*>("FwTitLb");
    QVERIFY(fwTitLb->isEnabled());

    // Watch from inside the cycle's wait: the first time a cycle is seen running, ask the program to end.
    int cyclesSeen = 0;
    bool wasRunning = false;
    bool asked = false;
    bool askedDuringWait = false;
    QTimer watch;
    watch.setInterval(2);
    connect(&watch, &QTimer::timeout, [&] {
        const bool running = frm->monitor().cycleRunning();
        cyclesSeen += running && !wasRunning;
        wasRunning = running;
        if (running && !asked) {
            asked = true;
            askedDuringWait = fwTitLb->isEnabled(); // the cycle has not yet shown the silent board
            if (byExitButton)
                QTest::mouseClick(frm->findChild<QPushButton*>("ExitBtn"), Qt::LeftButton);
            else
                frm->close();
        }
    });
    watch.start();
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // the loop failed to end by itself

    QElapsedTimer clock;
    clock.start();
    const int result = QApplication::exec();

    QCOMPARE(result, 0);
    QVERIFY(askedDuringWait);
    QVERIFY(alive); // nothing the cycle uses went away under it
    QVERIFY(!frm->monitor().cycleRunning());
    QVERIFY(!fwTitLb->isEnabled()); // the cycle went on to show the board as not answering
    QCOMPARE(cyclesSeen, 1);        // and no further cycle started
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!frm->isVisible());
    delete frm;
}

QTEST_MAIN(TestShutdown)
#include "test_shutdown.moc"
