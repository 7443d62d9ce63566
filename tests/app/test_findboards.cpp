// The window finds the boards of a bus: the scan goes through its monitor while the panels go on showing their
// board, lists each board with its firmware and ROM codes, and the board chosen becomes the address polled.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/boardscandialog.h"
#include "app/es1wrfrm.h"
#include "link/lnkioport.h"
#include "simprocess.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtTest>

using namespace es1wr;

namespace {

constexpr int kScanTimeout = 90000; // a whole scan on a loaded machine
constexpr int kSettle = 8000;

} // namespace

class TestFindBoards : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        WindowSettings::store().clear();
    }
    void findsTheBoardsOfABusAndSelectsOne();
};

void TestFindBoards::findsTheBoardsOfABusAndSelectsOne() {
    SimProcess sim({"--boards", "130,131,140", "--exec", "board 140 present 1 0", "--exec", "board 140 release 2.7"});
    QVERIFY(sim.started());
    LnkioPort port;
    StartOptions options;
    options.devices[0] = sim.link();
    options.noHistory = true;
    TEs1WrFrm frm(port, options);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QAction* find = frm.findBoardsAction();
    QCOMPARE(find->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

    // Point to point has no addresses to find.
    QVERIFY(!find->isEnabled());
    QVERIFY(!frm.findBoards());

    frm.findChild<QRadioButton*>("ComunSel1")->click();
    auto* nameSel = frm.findChild<QComboBox*>("NameSel");
    nameSel->setCurrentIndex(131 - 128);
    QVERIFY(find->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(frm.findChild<QLabel*>("FwrLb")->text(), QString("1.3"), kSettle);

    QList<int32_t> shown; // the boards whose cycles the window showed
    connect(&frm, &TEs1WrFrm::cycleShown, this, [&](const CycleResult& r) { shown << r.id.address; });
    find->trigger();
    auto* dialog = frm.findChild<BoardScanDialog*>();
    QVERIFY(dialog && dialog->isVisible() && dialog->scanning());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(frm.findBoards(), dialog); // the one open is raised, not a second
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->scanning(), kScanTimeout);
    QCOMPARE(dialog->stateText(), QString("3 boards found."));
    const auto* progress = dialog->findChild<QProgressBar*>("ScanProgress");
    QCOMPARE(progress->value(), 128);
    QCOMPARE(progress->maximum(), 128);

    // Each board with its firmware and ROM codes; no names given, so that column stays empty.
    auto* list = dialog->findChild<QTreeWidget*>("BoardList");
    QCOMPARE(list->topLevelItemCount(), 3);
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList row;
        for (int column = 0; column < list->columnCount(); ++column)
            row << item->text(column);
        rows << row.join(" | ");
    }
    const auto rom = [&](int address, int channel) {
        return SimProcess::romName(sim.status(address).value(QString("ch%1.rom").arg(channel)));
    };
    QCOMPARE(rows, (QStringList{
                       QString("130 |  | 1.3 | %1 | %2").arg(rom(130, 0), rom(130, 1)),
                       QString("131 |  | 1.3 | %1 | %2").arg(rom(131, 0), rom(131, 1)),
                       QString("140 |  | 2.7 | %1 | no sensor").arg(rom(140, 0)),
                   }));
    // The board polled now is the one chosen for the user.
    QCOMPARE(dialog->address(), std::optional<int32_t>(131));

    // Polling went on during the scan, and the panels showed their own board alone.
    QVERIFY2(shown.size() >= 3, qPrintable(QString("%1 cycles shown").arg(shown.size())));
    QCOMPARE(QSet<int32_t>(shown.begin(), shown.end()), QSet<int32_t>{131});

    // Choosing board 140 selects its address as the list would, and the panels show that board.
    list->setCurrentItem(list->topLevelItem(2));
    QTest::mouseClick(dialog->findChild<QPushButton*>("UseBoard"), Qt::LeftButton);
    QTRY_VERIFY(!frm.findChild<BoardScanDialog*>());
    QCOMPARE(nameSel->currentText(), QString("140"));
    QCOMPARE(frm.settings().slaveAddress, 140);
    QTRY_COMPARE_WITH_TIMEOUT(frm.findChild<QLabel*>("FwrLb")->text(), QString("2.7"), kSettle);
    QCOMPARE(frm.findChild<QLabel*>("RomCd1Wn")->text(), SimProcess::romText(sim.status(140).value("ch0.rom")));
    QTRY_COMPARE_WITH_TIMEOUT(frm.findChild<QLabel*>("RomCd2Wn")->text(), QString(), kSettle);
}

QTEST_MAIN(TestFindBoards)
#include "test_findboards.moc"
