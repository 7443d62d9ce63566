// The window's status line: the port's device, what is wrong with the link or the board, a refused threshold.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "scriptedlink.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

using namespace es1wr;

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        WindowSettings::store().clear();
    }
    void init() { WindowSettings::store().clear(); }
    void statusLine_data();
    void statusLine();
    void refusedThresholdIsTold();
};

namespace {

LinkStatus statusOf(LinkStatus::Code code, const char* text, const char* device = "/dev/ttyUSB0") {
    LinkStatus s;
    s.code = code;
    s.text = text;
    s.device = device;
    return s;
}

using Board = std::function<void(ScriptedLink&)>;

} // namespace

Q_DECLARE_METATYPE(Board)

void TestStatusLine::statusLine_data() {
    QTest::addColumn<LinkStatus>("status");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Board>("board");
    QTest::addColumn<QString>("text"); // a regular expression
    using C = LinkStatus::Code;
    const Board silent = [](ScriptedLink&) {};
    const Board answers = [](ScriptedLink& l) {
        l.respond([](const std::vector<uint8_t>& r) -> std::optional<std::vector<uint8_t>> {
            if (r == std::vector<uint8_t>{'K'})
                return std::vector<uint8_t>{1};
            if (r == std::vector<uint8_t>{'V'})
                return std::vector<uint8_t>{3, 1};
            return std::vector<uint8_t>(16, 0); // an empty line
        });
    };
    QTest::newRow("permission denied") << statusOf(C::PermissionDenied, "permission denied") << 0 << silent
                                       << "COM1 → /dev/ttyUSB0: permission denied — add your user to the "
                                          "group dialout and log in again";
    QTest::newRow("in use") << statusOf(C::InUse, "in use by another program") << 0 << silent
                            << "COM1 → /dev/ttyUSB0: in use by another program — close the other program, "
                               "or choose another port";
    QTest::newRow("not found") << statusOf(C::NotFound, "not found") << 0 << silent
                               << "COM1 → /dev/ttyUSB0: not found — plug the adapter in, or assign the port "
                                  "another device";
    QTest::newRow("board silent") << statusOf(C::Up, "open") << 0 << silent
                                  << "COM1 → /dev/ttyUSB0: board does not answer";
    QTest::newRow("board silent at its address")
        << statusOf(C::Up, "open") << 1 << silent << "COM1 → /dev/ttyUSB0: board does not answer at address 128";
    QTest::newRow("polling") << statusOf(C::Up, "open") << 0 << answers
                             << "COM1 → /dev/ttyUSB0: polling, \\d+ ms a cycle";
}

// The status line says which device the port stands for and what is wrong, in words a user can act on.
void TestStatusLine::statusLine() {
    QFETCH(LinkStatus, status);
    QFETCH(int, mode);
    QFETCH(Board, board);
    QFETCH(QString, text);
    ScriptedLink link;
    link.linkStatus = status;
    board(link);
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    if (mode)
        frm.findChild<QRadioButton*>(QString("ComunSel%1").arg(mode))->click();
    frm.monitor().runCycle();
    QVERIFY2(QRegularExpression("^" + text + "$").match(frm.statusText()).hasMatch(), qPrintable(frm.statusText()));
    QCOMPARE(frm.findChild<QLabel*>("StatusLine")->text(), frm.statusText());
}

void TestStatusLine::refusedThresholdIsTold() {
    ScriptedLink link;
    link.respond([](const std::vector<uint8_t>& r) -> std::optional<std::vector<uint8_t>> {
        if (r == std::vector<uint8_t>{'K'})
            return std::vector<uint8_t>{1};
        if (r == std::vector<uint8_t>{'V'})
            return std::vector<uint8_t>{3, 1};
        return std::nullopt; // sensors that do not answer: present from the leftovers, never shown
    });
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    auto* button = frm.findChild<QPushButton*>("TSet1Btn");
    button->setEnabled(true);
    button->click();
    QTest::keyClicks(frm.findChild<QLineEdit*>("TH1Wn"), "200");
    button->click();
    frm.monitor().runCycle();
    QCOMPARE(frm.statusBar()->currentMessage(), QString("Sensor 1: TH 200 is outside −128…127: nothing written"));
}

QTEST_MAIN(TestStatusLine)
#include "test_statusline.moc"
