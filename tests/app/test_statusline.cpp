// The window's status line: the port's device, what is wrong with the link or the board, a refused threshold.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QClipboard>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace es1wr;

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void statusLine_data();
    void statusLine();
    void confirmedThresholds_data();
    void confirmedThresholds();
    void namedSensor();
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

namespace {

// A board with a sensor on channel 1 (TH 75, TL -10) and none on channel 2; writes go unanswered, as point to point.
ScriptedLink::Responder boardWithOneSensor() {
    const auto withCrc = &ScriptedLink::withCrc;
    const auto nibbles = &ScriptedLink::nibbles;
    const auto rom = nibbles(withCrc({0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00}));
    const auto pad = nibbles(withCrc({0x31, 0x00, 75, uint8_t(-10), 0xFF, 0xFF, 0x0C, 0x10}));
    return [=](const std::vector<uint8_t>& r) -> std::optional<std::vector<uint8_t>> {
        using B = std::vector<uint8_t>;
        if (r == B{'K'})
            return B{1};
        if (r == B{'V'})
            return B{3, 1};
        if (r == B{'!', 'L', 0})
            return rom;
        if (r == B{'!', 'L', 1})
            return B(16, 0); // no sensor
        if (r == B{'!', 'S', 0} || (r.size() > 2 && r[0] == '!' && r[1] == 'M' && r[2] == 0))
            return B{1};
        if (r.size() > 6 && B(r.begin(), r.begin() + 6) == B{'!', 'W', 0, 1, 0xE, 0xB}) // Read Scratchpad
            return pad;
        if (r == B{'!', 'A', 0})
            return B{0};
        return std::nullopt;
    };
}

} // namespace

// What the user typed is converted when the set button confirms it: text that is no threshold is refused with
// its reason in the status bar and nothing reaches the line; hexadecimal is taken as designed.
void TestStatusLine::confirmedThresholds_data() {
    QTest::addColumn<QString>("th");
    QTest::addColumn<QString>("tl");
    QTest::addColumn<QString>("told");       // the status bar's message; empty: none
    QTest::addColumn<QByteArray>("written"); // the Write Scratchpad request; empty: nothing written
    QTest::newRow("TH out of range") << "200"
                                     << "-10"
                                     << "Sensor 1: TH 200 is outside −128…127: nothing written" << QByteArray();
    QTest::newRow("TH not a number") << "abc"
                                     << "5"
                                     << "Sensor 1: TH abc is not an integer: nothing written" << QByteArray();
    QTest::newRow("TL empty") << "75"
                              << ""
                              << "Sensor 1: TL  is not an integer: nothing written" << QByteArray();
    QTest::newRow("hexadecimal and the lowest") << "$7F"
                                                << "-128"
                                                << "" << QByteArray::fromHex("215700030e040f070008");
}

void TestStatusLine::confirmedThresholds() {
    QFETCH(QString, th);
    QFETCH(QString, tl);
    QFETCH(QString, told);
    QFETCH(QByteArray, written);
    ScriptedLink link;
    link.respond(boardWithOneSensor());
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    frm.monitor().runCycle();
    auto* button = frm.findChild<QPushButton*>("TSet1Btn");
    QVERIFY(button->isEnabled());
    button->click();
    auto* thEdit = frm.findChild<QLineEdit*>("TH1Wn");
    auto* tlEdit = frm.findChild<QLineEdit*>("TL1Wn");
    thEdit->selectAll();
    QTest::keyClicks(thEdit, th);
    tlEdit->selectAll();
    QTest::keyClick(tlEdit, Qt::Key_Delete);
    QTest::keyClicks(tlEdit, tl);
    button->click();
    QCOMPARE(frm.statusBar()->currentMessage(), told);
    // A refusal leaves the button free at once; a write waits for the cycle that carries it out.
    QCOMPARE(button->isEnabled(), !told.isEmpty());

    link.requests.clear();
    frm.monitor().runCycle();
    QByteArray sent;
    for (const auto& r : link.requests)
        sent += QByteArray(reinterpret_cast<const char*>(r.data()), qsizetype(r.size()));
    const QByteArray writeScratchpad = QByteArray::fromHex("215700030e04");
    QCOMPARE(sent.contains(writeScratchpad), !written.isEmpty());
    if (!written.isEmpty())
        QVERIFY2(sent.contains(written), sent.toHex().constData());
}

namespace {
// The actions of a panel's context menu as offered ("History…", "Name this sensor… off"), and triggers the one
// named; a dialog it opens gets the text and is accepted.
QStringList useMenu(QGroupBox* group, const QString& trigger = {}, const QString& typed = {}) {
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            offered << a->text() + (a->isEnabled() ? QString() : QString(" off"));
            if (a->text() == trigger)
                chosen = a;
        }
        menu->close();
        if (!chosen)
            return;
        QTimer::singleShot(0, [typed] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                dialog->setTextValue(typed);
                dialog->accept();
            }
        });
        chosen->trigger();
    });
    emit group->customContextMenuRequested(QPoint(10, 10));
    return offered;
}
} // namespace

// "Name this sensor…" writes the name into the names file; the panel's tooltip and the status line show it, the
// designed captions stay as they are. Only a sensor that is there can be named, and only with a sound name.
void TestStatusLine::namedSensor() {
    ScriptedLink link;
    link.respond(boardWithOneSensor());
    QTemporaryDir dir;
    StartOptions options;
    options.noHistory = true;
    options.names = dir.filePath("names");
    TEs1WrFrm frm(link, options);
    frm.monitor().stop();
    frm.monitor().runCycle();
    auto* sensor1 = frm.findChild<QGroupBox*>("Sens1Grp");
    auto* sensor2 = frm.findChild<QGroupBox*>("Sens2Grp");
    const QString captions = sensor1->title() + sensor2->title() + frm.findChild<QLabel*>("RomCd1Lb")->text();
    QVERIFY2(sensor1->toolTip().contains("Sensor 1 has no name"), qPrintable(sensor1->toolTip()));

    QCOMPARE(useMenu(sensor2),
             (QStringList{"History…", "Desktop notifications", "Name this sensor… off", "Copy ROM code off"}));
    QCOMPARE(useMenu(sensor1, "Name this sensor…", "  Freezer "),
             (QStringList{"History…", "Desktop notifications", "Name this sensor…", "Copy ROM code"}));
    QFile file(options.names);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("10-000800554d4c = Freezer\n"));
    file.close();
    for (int cycle = 0; cycle < 2; ++cycle) { // at once, and as the monitor's next result has it
        QVERIFY2(sensor1->toolTip().startsWith("Freezer\nROM code 10-000800554d4c"), qPrintable(sensor1->toolTip()));
        QCOMPARE(sensor1->accessibleDescription(), QString("Freezer"));
        QVERIFY2(QRegularExpression("^COM1 → /dev/ttyS0: polling, \\d+ ms a cycle; Freezer on channel 1$")
                     .match(frm.statusText())
                     .hasMatch(),
                 qPrintable(frm.statusText()));
        frm.monitor().runCycle();
    }
    QCOMPARE(sensor1->title() + sensor2->title() + frm.findChild<QLabel*>("RomCd1Lb")->text(), captions);
    // The ROM code is copied as es1wr-cli writes it and the names file takes it; the panel keeps its bytes.
    QGuiApplication::clipboard()->clear();
    useMenu(sensor1, "Copy ROM code");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("10-000800554d4c"));
    QCOMPARE(frm.findChild<QLabel*>("RomCd1Wn")->text(), QString(" 217   0   8   0  85  77  76  16"));

    // A name is shown as it is written, whatever it holds.
    QVERIFY(frm.nameSensor(0, "50%1off"));
    QVERIFY2(frm.statusText().endsWith("ms a cycle; 50%1off on channel 1"), qPrintable(frm.statusText()));
    QString why;
    QVERIFY(!frm.nameSensor(0, "Free\tzer", &why));
    QVERIFY2(why.contains("control"), qPrintable(why));
    QVERIFY(!frm.nameSensor(1, "Fridge", &why));
    QCOMPARE(why, QString("no sensor on channel 2 to name"));
    QVERIFY(frm.nameSensor(0, ""));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray());
    QVERIFY(frm.statusText().endsWith("ms a cycle"));
}

QTEST_MAIN(TestStatusLine)
#include "test_statusline.moc"
