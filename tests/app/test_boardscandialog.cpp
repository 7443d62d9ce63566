// The rows of the board scan dialog: what a found board shows, and which rows can be chosen.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/boardscandialog.h"
#include "monitor/linemonitor.h"
#include "scriptedlink.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace es1wr;

namespace {

const RomCode kRom{{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x3F}};

// A board at the address that answers with release 1.3 and a sensor on line 1; line 2 as given.
CycleResult board(int32_t address, std::optional<bool> secondPresent = false) {
    CycleResult r;
    r.id.mode = LinkSettings::Mode::MasterSlave;
    r.id.address = address;
    r.board.answering = true;
    r.board.release = FirmwareRelease{.units = 3, .tens = 1};
    SensorReading first;
    first.present = true;
    first.rom = kRom;
    r.readings[0] = first;
    if (secondPresent) {
        SensorReading second;
        second.channel = 1;
        second.present = *secondPresent;
        second.rom = *secondPresent ? kRom : RomCode{};
        r.readings[1] = second;
    } else {
        r.failures[1] = ReadFailure::NoReply;
    }
    return r;
}

} // namespace

class TestBoardScanDialog : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void namesAndTheCurrentBoard();
    void buttonsStandUnderTheList();
};

void TestBoardScanDialog::rows_data() {
    QTest::addColumn<CycleResult>("found");
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("choosable");
    QTest::newRow("both sensors") << board(130, true) << "130 |  | 1.3 | 10-000801523ba2 | 10-000801523ba2" << true;
    QTest::newRow("empty second line") << board(130, false) << "130 |  | 1.3 | 10-000801523ba2 | no sensor" << true;
    QTest::newRow("second sensor not read")
        << board(130, std::nullopt) << "130 |  | 1.3 | 10-000801523ba2 | not read" << true;
    CycleResult noRelease = board(131, false);
    noRelease.board.release.reset();
    QTest::newRow("release not read") << noRelease << "131 |  | not read | 10-000801523ba2 | no sensor" << true;
    // Something answered the probe, but no board there answers its check: nothing there to poll.
    CycleResult silent;
    silent.id.mode = LinkSettings::Mode::MasterSlave;
    silent.id.address = 200;
    QTest::newRow("no answer to the check") << silent << "200 |  | no answer to its check |  | " << false;
}

void TestBoardScanDialog::rows() {
    QFETCH(CycleResult, found);
    QFETCH(QString, row);
    QFETCH(bool, choosable);
    ScriptedLink link;
    LineMonitor monitor(link); // not polling: the scan never runs, the rows come from the test
    BoardScanDialog dialog(monitor, "COM1", 128);
    dialog.addBoard(found);
    const auto* list = dialog.findChild<QTreeWidget*>("BoardList");
    QCOMPARE(list->topLevelItemCount(), 1);
    QStringList texts;
    for (int column = 0; column < list->columnCount(); ++column)
        texts << list->topLevelItem(0)->text(column);
    QCOMPARE(texts.join(" | "), row);
    QCOMPARE(dialog.address(), choosable ? std::optional<int32_t>(found.id.address) : std::nullopt);
    QCOMPARE(dialog.findChild<QPushButton*>("UseBoard")->isEnabled(), choosable);
}

// Names come from the lookups given; the board polled now is chosen for the user unless they chose another.
void TestBoardScanDialog::namesAndTheCurrentBoard() {
    ScriptedLink link;
    LineMonitor monitor(link);
    BoardScanDialog::Names names;
    names.board = [](const BoardId& id) { return id.address == 140 ? QString("Cellar") : QString(); };
    names.sensor = [](const RomCode& rom) { return rom == kRom ? QString("Freezer") : QString(); };
    BoardScanDialog dialog(monitor, "COM1", 140, names);
    dialog.addBoard(board(130));
    QCOMPARE(dialog.address(), std::optional<int32_t>(130));
    dialog.addBoard(board(140));
    QCOMPARE(dialog.address(), std::optional<int32_t>(140));
    const auto* list = dialog.findChild<QTreeWidget*>("BoardList");
    const QTreeWidgetItem* cellar = list->topLevelItem(1);
    QCOMPARE(cellar->text(BoardScanDialog::kName), QString("Cellar"));
    QCOMPARE(cellar->text(BoardScanDialog::kRom1), QString("10-000801523ba2 (Freezer)"));
    QCOMPARE(list->topLevelItem(0)->text(BoardScanDialog::kName), QString());

    BoardScanDialog chosen(monitor, "COM1", 140);
    chosen.addBoard(board(130));
    chosen.addBoard(board(131));
    auto* chosenList = chosen.findChild<QTreeWidget*>("BoardList");
    chosenList->setCurrentItem(chosenList->topLevelItem(1)); // the user's choice
    chosen.addBoard(board(140));
    QCOMPARE(chosen.address(), std::optional<int32_t>(131));
}

// The buttons are laid out in a row of their own under the list and the scan's state, clear of the text above.
void TestBoardScanDialog::buttonsStandUnderTheList() {
    ScriptedLink link;
    LineMonitor monitor(link);
    BoardScanDialog dialog(monitor, "COM1", 128);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto place = [&](const char* name) {
        const auto* w = dialog.findChild<QWidget*>(name);
        return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
    };
    const int stateBottom = place("ScanState").bottom();
    for (const char* button : {"UseBoard", "ScanAgain"}) {
        QVERIFY2(place(button).top() > stateBottom, button);
        QVERIFY2(dialog.rect().contains(place(button)), button);
    }
}

QTEST_MAIN(TestBoardScanDialog)
#include "test_boardscandialog.moc"
