// The link the window opens at start, and the selectors that choose the next one.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QStandardPaths>
#include <QtTest>

using namespace es1wr;

class TestLinkSelection : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void formCreateOpensTheLinkWithTheDefaults();
    void selectorsRecordTheChoice_data();
    void selectorsRecordTheChoice();
    void linkModeEnablesTheAddress();
};

void TestLinkSelection::formCreateOpensTheLinkWithTheDefaults() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 5, 0}}));
    const LinkSettings& s = frm.settings();
    const LinkSettings a = frm.monitor().activeSettings();
    QCOMPARE(
        (std::vector<int32_t>{s.port, a.port, code(s.baud), code(a.baud), code(s.mode), code(a.mode), s.slaveAddress}),
        (std::vector<int32_t>{1, 1, 5, 5, 0, 0, 128}));
}

void TestLinkSelection::selectorsRecordTheChoice_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QList<int>>("selPortBaudMode");
    QTest::newRow("COM2") << QStringList{"ComSel1"} << QList<int>{2, 5, 0};
    QTest::newRow("COM4") << QStringList{"ComSel3"} << QList<int>{4, 5, 0};
    QTest::newRow("COM2 then COM1") << QStringList{"ComSel1", "ComSel0"} << QList<int>{1, 5, 0};
    QTest::newRow("1200 baud") << QStringList{"BaudSel0"} << QList<int>{1, 1, 0};
    QTest::newRow("9600 then 38400 baud") << QStringList{"BaudSel3", "BaudSel5"} << QList<int>{1, 6, 0};
    QTest::newRow("second then third mode") << QStringList{"ComunSel1", "ComunSel2"} << QList<int>{1, 5, 2};
    QTest::newRow("generic converter, COM3, 4800")
        << QStringList{"ComunSel2", "ComSel2", "BaudSel2"} << QList<int>{3, 3, 2};
}

// A click records the choice and nothing else: the link stays as FormCreate opened it until the next poll.
void TestLinkSelection::selectorsRecordTheChoice() {
    QFETCH(QStringList, clicks);
    QFETCH(QList<int>, selPortBaudMode);
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop(); // no poll cycle in between
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    for (const QString& item : clicks) {
        auto* button = frm.findChild<QRadioButton*>(item);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QVERIFY(button->isChecked());
    }
    const LinkSettings& s = frm.settings();
    const LinkSettings a = frm.monitor().activeSettings();
    QCOMPARE((QList<int>{s.port, code(s.baud), code(s.mode)}), selPortBaudMode);
    QCOMPARE((QList<int>{a.port, code(a.baud), code(a.mode)}), (QList<int>{1, 5, 0}));
    QCOMPARE(link.opens.size(), size_t(1));

    // The next poll applies the choice: one re-open when it differs from the link in force, none otherwise.
    frm.monitor().runCycle();
    std::vector<std::vector<int32_t>> opens{{1, 5, 0}};
    if (selPortBaudMode != QList<int>{1, 5, 0})
        opens.push_back({selPortBaudMode[0], selPortBaudMode[1], selPortBaudMode[2]});
    QCOMPARE(link.opens, opens);
}

void TestLinkSelection::linkModeEnablesTheAddress() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    auto* nameLb = frm.findChild<QLabel*>("NameLb");
    auto* nameSel = frm.findChild<QComboBox*>("NameSel");
    const auto choose = [&](int mode) { frm.findChild<QRadioButton*>(QString("ComunSel%1").arg(mode))->click(); };

    choose(1);
    QVERIFY(nameLb->isEnabled() && nameSel->isEnabled());
    nameSel->setCurrentIndex(37); // address 165
    choose(0);
    QVERIFY(!nameLb->isEnabled() && !nameSel->isEnabled());
    QCOMPARE(nameSel->currentText(), "165");
    choose(2);
    QVERIFY(nameLb->isEnabled() && nameSel->isEnabled());
    QCOMPARE(nameSel->currentIndex(), 37);
    QCOMPARE(code(frm.settings().mode), 2);
}

QTEST_MAIN(TestLinkSelection)
#include "test_linkselection.moc"
