// The main window as designed: every control at start, the release shown, fonts, colours, pictures, the frame, the
// keyboard order and what a screen reader says.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "app/windowsettings.h"
#include "firstrun.h"
#include "scriptedlink.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

using namespace es1wr;

namespace {

// One expected row, compared field by field in the controlsAtStart test. The strings name, kind
// and in are borrowed pointers: QTest copies the row by value, so the characters they point at
// must outlive the whole data table.
struct Control {
    const char* name;
    const char* kind;
    const char* in; // container's object name; empty for the monitor's poll timer
    QRect geometry; // as designed; a caption that follows its text keeps the place
    QString text;
    bool shown;
    bool enabled;  // for a timer: running
    int readOnly;  // -1 where it does not apply
    int tag;       // for a panel's alarm image its picture (2: none), for its threshold button the edit state
    int selection; // radio group: selected item; drop-down: current index; -1 otherwise
    bool picture;
    bool followsText;
};

// The doubled ampersand is how a button's text spells one visible "&"; textOf returns the text
// unprocessed, so the table has to hold both.
const QString kChange = QStringLiteral("Change TH && TL");
const QString kDegrees = QStringLiteral("\u00b0C");

// Every control of the window as it is when the window is first shown (after FormCreate).
QList<Control> controlsAtStart() {
    // The rows fill Control by position, so a field added or moved there means editing them all.
    // For a radio group the selection is the item's index: BaudSel's 4 is "19200 Baud", counting
    // 1200 as 0.
    QList<Control> c = {
        {"Label1", "QLabel", "TEs1WrFrm", {16, 16, 92, 13}, "Library release: ", true, true, -1, 0, -1, false, true},
        {"DrRelLb", "QLabel", "TEs1WrFrm", {112, 16, 25, 13}, "2.1", true, true, -1, 0, -1, false, false},
        {"GroupBox1",
         "QGroupBox",
         "TEs1WrFrm",
         {8, 264, 489, 169},
         " Communication setting ",
         true,
         true,
         -1,
         0,
         -1,
         false,
         false},
        {"ComSel", "QGroupBox", "GroupBox1", {16, 24, 89, 137}, " Serial Port ", true, true, -1, 0, 0, false, false},
        {"BaudSel", "QGroupBox", "GroupBox1", {120, 24, 353, 57}, " Baud Rate ", true, true, -1, 0, 4, false, false},
        {"CommTmr", "es1wr::PreciseTimer", "", {}, "", false, true, -1, 0, -1, false, false},
        {"NameSel", "QComboBox", "GroupBox1", {424, 120, 49, 21}, "128", true, false, -1, 0, 0, false, false},
        {"NameLb", "QLabel", "GroupBox1", {384, 120, 34, 13}, "Name: ", true, false, -1, 0, -1, false, true},
        {"ExitBtn", "QPushButton", "TEs1WrFrm", {512, 320, 73, 65}, "Exit", true, true, -1, 0, -1, false, false},
        {"FwTitLb",
         "QLabel",
         "TEs1WrFrm",
         {392, 16, 153, 13},
         "MKX\u00ae Q/S52 Fw. release: ",
         true,
         true,
         -1,
         0,
         -1,
         false,
         true},
        {"FwrLb", "QLabel", "TEs1WrFrm", {544, 16, 25, 13}, "", true, true, -1, 0, -1, false, false},
        {"ComunSel",
         "QGroupBox",
         "GroupBox1",
         {120, 88, 249, 73},
         " Communication ",
         true,
         true,
         -1,
         0,
         0,
         false,
         false},
        {"Sens1Grp",
         "QGroupBox",
         "TEs1WrFrm",
         {8, 40, 281, 209},
         " DS18S20 - 1-Wire n. 1 ",
         true,
         true,
         -1,
         0,
         -1,
         false,
         false},
        {"Sens2Grp",
         "QGroupBox",
         "TEs1WrFrm",
         {304, 40, 281, 209},
         " DS18S20 - 1-Wire n. 2 ",
         true,
         true,
         -1,
         0,
         -1,
         false,
         false},
        {"AlmOffImg", "QLabel", "TEs1WrFrm", {512, 256, 33, 33}, "", false, true, -1, 0, -1, true, false},
        {"AlmOnImg", "QLabel", "TEs1WrFrm", {544, 256, 33, 33}, "", false, true, -1, 0, -1, true, false},
        {"NoAlmImg", "QLabel", "TEs1WrFrm", {512, 288, 33, 33}, "", false, true, -1, 0, -1, false, false},
    };
    // The two sensor panels are laid out alike; they start as the absent display leaves them.
    for (const char* n : {"1", "2"}) {
        const char* grp = n[0] == '1' ? "Sens1Grp" : "Sens2Grp";
        // Builds a control's object name from its role, the panel's digit and its kind: "RomCd",
        // "1" and "Wn" give RomCd1Wn.
        const auto name = [n](const char* role, const char* kind) {
            // When the list grows it moves the QByteArray objects but not their characters, which
            // live in blocks of their own, so pointers handed out earlier stay valid. Nothing
            // clears the list: a call of controlsAtStart adds 22 names, 11 for each panel.
            static QList<QByteArray> names; // keeps the built names alive for the table
            names.append(QByteArray(role) + n + kind);
            return names.constLast().constData();
        };
        // With no sensor the captions and the threshold button are disabled, while the value boxes
        // stay enabled but empty. The two threshold edits are the only rows with a read-only state
        // (1).
        c += {
            {name("RomCd", "Wn"), "QLabel", grp, {64, 32, 209, 17}, "", true, true, -1, 0, -1, false, false},
            {name("RomCd", "Lb"), "QLabel", grp, {8, 32, 56, 13}, "ROM Code:", true, false, -1, 0, -1, false, true},
            {name("Temp", "Lb"),
             "QLabel",
             grp,
             {64, 64, 97, 13},
             "Temperature (" + kDegrees + ")",
             true,
             false,
             -1,
             0,
             -1,
             false,
             true},
            {name("Temp", "Wn"), "QLabel", grp, {64, 80, 96, 33}, "", true, true, -1, 0, -1, false, false},
            {name("Alm", "Lb"), "QLabel", grp, {184, 64, 32, 13}, "Alarm", true, false, -1, 0, -1, false, true},
            {name("Alm", "Img"), "QLabel", grp, {184, 80, 33, 33}, "", true, true, -1, 2, -1, false, false},
            {name("TH", "Lb"),
             "QLabel",
             grp,
             {24, 136, 70, 13},
             "TH temp. (" + kDegrees + "): ",
             true,
             false,
             -1,
             0,
             -1,
             false,
             true},
            {name("TL", "Lb"),
             "QLabel",
             grp,
             {24, 168, 68, 13},
             "TL temp. (" + kDegrees + "): ",
             true,
             false,
             -1,
             0,
             -1,
             false,
             true},
            {name("TH", "Wn"), "QLineEdit", grp, {96, 136, 49, 21}, "", true, true, 1, 0, -1, false, false},
            {name("TL", "Wn"), "QLineEdit", grp, {96, 168, 49, 21}, "", true, true, 1, 0, -1, false, false},
            {name("TSet", "Btn"),
             "QPushButton",
             grp,
             {160, 136, 97, 57},
             kChange,
             true,
             false,
             -1,
             0,
             -1,
             false,
             false},
        };
    }
    return c;
}

// The controls share no common text property, so the kind decides which one is read: a group box
// has a title, a drop-down its current item. A kind without a branch gives an empty string, so a
// new kind in the table needs a branch here before its text is really checked.
QString textOf(const QObject* o) {
    if (auto* w = qobject_cast<const QLabel*>(o))
        return w->text();
    if (auto* w = qobject_cast<const QGroupBox*>(o))
        return w->title();
    if (auto* w = qobject_cast<const QAbstractButton*>(o))
        return w->text();
    if (auto* w = qobject_cast<const QLineEdit*>(o))
        return w->text();
    if (auto* w = qobject_cast<const QComboBox*>(o))
        return w->currentText();
    return {};
}

// The panel state that belongs to a control: the alarm image's picture, the threshold button's edit state.
int tagOf(TEs1WrFrm& frm, const QByteArray& name) {
    // The digit in the name picks the panel: TSet2Btn belongs to panel 1, TSet1Btn to panel 0.
    // Names without a digit also give 0, which does no harm because the value is used only for the
    // panel controls below.
    const int channel = name.contains('2') ? 1 : 0;
    // Compared by full name, since AlmOffImg, AlmOnImg and NoAlmImg also end in "Img" but belong
    // to the window and have no panel state.
    if (name == "Alm1Img" || name == "Alm2Img")
        return int(frm.panel(channel).alarmPicture());
    if (name.startsWith("TSet"))
        return int(frm.panel(channel).editState());
    return 0;
}

// Finds the button group through the box's first radio button, and gives null for a box that is no
// radio group. The search must stop at direct children: GroupBox1 contains ComSel, BaudSel and
// ComunSel, and a deeper search would take their items for its own.
QButtonGroup* itemsOf(const QGroupBox* radioGroup) {
    const auto items = radioGroup->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    return items.isEmpty() ? nullptr : items.first()->group();
}

} // namespace

// QTest runs the private slots, and a slot ending in _data first supplies the rows for its
// namesake. The tests build their own link and window, so widget state does not pass from one to
// the next. The link is declared before the window and is therefore destroyed after it.
class TestFormFidelity : public QObject {
    Q_OBJECT
private slots:
    // Each test starts as a first run: nothing remembered, and nothing left behind in the user's settings.
    void initTestCase() { startAsFirstRun(); }
    // QTest calls init before each row of a data table as well as before each plain test, so a
    // window built for one row does not start from what an earlier row's window remembered.
    void init() { startAsFirstRun(); }
    void controlsAtStart_data();
    void controlsAtStart();
    void releaseText_data();
    void releaseText();
    void radioGroupItems_data();
    void radioGroupItems();
    void addressListShowsEightRows();
    void fontsAndColours_data();
    void fontsAndColours();
    void captionsClearTheirNeighbours_data();
    void captionsClearTheirNeighbours();
    void backgroundsAndCaptionsArePainted();
    void pictures();
    void windowFrame();
    void tabOrder();
    void valuesAreNamedForScreenReaders();
    void staleMarkLeavesTheDesignedColours();
};

void TestFormFidelity::controlsAtStart_data() {
    QTest::addColumn<Control>("c");
    // The leading :: is needed: inside the class the plain name would find the test slot instead
    // of the free function that returns the table.
    for (const Control& c : ::controlsAtStart())
        QTest::newRow(c.name) << c;
}

void TestFormFidelity::controlsAtStart() {
    QFETCH(Control, c);
    ScriptedLink link;
    // This value gives the "2.1" that the DrRelLb row expects; releaseText covers the conversion
    // itself.
    link.release = 21;
    TEs1WrFrm frm(link);

    // The timer belongs to the monitor and is fetched from it, not searched for among the window's
    // children. The const_cast only lets both cases share one variable; the timer is read, not
    // changed.
    QObject* o = QByteArray(c.name) == "CommTmr" ? const_cast<PreciseTimer*>(&frm.monitor().commTimer())
                                                 : frm.findChild<QObject*>(c.name);
    QVERIFY2(o, c.name);
    // The meta-object gives the name of the most derived class that declares Q_OBJECT, namespace
    // included. That is why the table says "es1wr::PreciseTimer", and why putting such a subclass
    // in place of a plain QLabel fails here.
    QCOMPARE(o->metaObject()->className(), c.kind);
    if (*c.in)
        QCOMPARE(o->parent()->objectName(), QString(c.in));
    QCOMPARE(tagOf(frm, c.name), c.tag);

    // The timer's row has to end in this branch: a timer is no QWidget, so the cast further down
    // would give null. Its shown, text and geometry fields are therefore not compared.
    if (qobject_cast<PreciseTimer*>(o)) {
        // It runs on the monitor's thread, armed between cycles for the end of the pause.
        QCOMPARE(frm.monitor().polling(), c.enabled);
        QCOMPARE(LineMonitor::kCommInterval, std::chrono::milliseconds(100));
        return;
    }
    auto* w = qobject_cast<QWidget*>(o);
    // The width of such a caption depends on the font, so only the designed top-left corner is
    // binding and the size must be what the text asks for. The width and height in its row are not
    // compared.
    if (c.followsText) {
        QCOMPARE(w->pos(), c.geometry.topLeft());
        QCOMPARE(w->size(), w->sizeHint());
    } else {
        QCOMPARE(w->geometry(), c.geometry);
    }
    QCOMPARE(textOf(w), c.text);
    // The window is not shown in this test, so isVisible would be false for all its controls.
    // isHidden tells whether the control itself was hidden, which is what the table states.
    QCOMPARE(!w->isHidden(), c.shown);
    QCOMPARE(w->isEnabled(), c.enabled);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(int(edit->isReadOnly()), c.readOnly);
        // At most 4 typed characters, while a text the program sets stays whole.
        edit->setReadOnly(false);
        // The box starts empty and must be writable, as a read-only edit ignores typing. Of the
        // five keys the last is refused, which leaves "-123".
        QTest::keyClicks(edit, "-1234");
        QCOMPARE(edit->text(), "-123");
        // Eight characters, as the program pads them. The limit on typing therefore cannot be
        // QLineEdit's maxLength, which would also cut a text set by the program.
        edit->setText("    -128");
        QCOMPARE(edit->text(), "    -128");
    }
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(!label->pixmap().isNull(), c.picture);
    // GroupBox1 and the sensor panels have no radio buttons of their own, so itemsOf gives null
    // and their -1 is not compared.
    if (auto* box = qobject_cast<QGroupBox*>(w); box && itemsOf(box))
        QCOMPARE(itemsOf(box)->checkedId(), c.selection);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QCOMPARE(combo->currentIndex(), c.selection);
        QVERIFY(!combo->isEditable());
        // The addresses run from 128 to 255, which makes 255 - 128 + 1 = 128 items; an item's
        // index plus 128 is its address.
        QCOMPARE(combo->count(), 128);
        QCOMPARE(combo->itemText(0), "128");
        QCOMPARE(combo->itemText(127), "255");
        QCOMPARE(combo->maxVisibleItems(), 8);
    }
}

// The rows expect the character code 48 + release / 10, a point, then the code 48 + release % 10,
// with C++ division that rounds toward zero and codes cut to 8 bits. So 100 gives 58, a colon; -1
// gives 48 and 47, "0./"; 2080 gives 256, which wraps to 0; -500 gives -2, which wraps to 254.
void TestFormFidelity::releaseText_data() {
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("shown");
    QTest::newRow("21") << 21 << "2.1";
    QTest::newRow("7") << 7 << "0.7";
    QTest::newRow("0") << 0 << "0.0";
    QTest::newRow("99") << 99 << "9.9";
    QTest::newRow("100: a colon") << 100 << ":.0";
    QTest::newRow("-1: units keep the sign") << -1 << "0./";
    QTest::newRow("-100: an ampersand, shown as is") << -100 << "&.0";
    QTest::newRow("2000: code 248 is Latin-1") << 2000 << QStringLiteral("\u00f8.0");
    // QStringLiteral takes its length from the literal, so the leading NUL stays in the string. A
    // plain char literal converted to QString would end at it and leave an empty text.
    QTest::newRow("2080: codes wrap at 256") << 2080 << QStringLiteral("\u0000.0");
    QTest::newRow("-500: negative codes wrap") << -500 << QStringLiteral("\u00fe.0");
}

void TestFormFidelity::releaseText() {
    QFETCH(int, release);
    QFETCH(QString, shown);
    ScriptedLink link;
    link.release = release;
    TEs1WrFrm frm(link);
    const QString text = frm.findChild<QLabel*>("DrRelLb")->text();
    // Counted apart because the text for 2080 begins with a NUL, which must stay in the label as a
    // character of its own.
    QCOMPARE(text.size(), 3);
    QCOMPARE(text, shown);
}

void TestFormFidelity::radioGroupItems_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("columns");
    QTest::newRow("ComSel") << "ComSel" << QStringList{"COM1", "COM2", "COM3", "COM4"} << 1;
    QTest::newRow("BaudSel") << "BaudSel" << QStringList{"1200 Baud", "2400 Baud",  "4800 Baud",
                                                         "9600 Baud", "19200 Baud", "38400 Baud"}
                             << 3;
    QTest::newRow("ComunSel") << "ComunSel"
                              << QStringList{"Point to Point", "9 bit Master-Sl. (MRV 07 RS485 conv.)",
                                             "9 bit Master-Sl. (generic RS485 conv.)"}
                              << 1;
}

// Items share the inner area in equal columns and rows and fill each column top to bottom.
void TestFormFidelity::radioGroupItems() {
    QFETCH(QString, group);
    QFETCH(QStringList, items);
    QFETCH(int, columns);
    ScriptedLink link;
    TEs1WrFrm frm(link);
    auto* box = frm.findChild<QGroupBox*>(group);
    QButtonGroup* g = itemsOf(box);
    QVERIFY(g && g->exclusive());
    QCOMPARE(g->buttons().size(), items.size());
    // Rounded up, so an incomplete last column would still count its full height. BaudSel has (6 +
    // 2) / 3 = 2 rows, ComSel (4 + 0) / 1 = 4.
    const int rows = (int(items.size()) + columns - 1) / columns;
    const QRect first = g->button(0)->geometry();
    for (int i = 0; i < items.size(); ++i) {
        // The button's id must equal its position in the list, because the selection checked in
        // controlsAtStart is such an id; a gap in the ids gives null here.
        QAbstractButton* item = g->button(i);
        QVERIFY2(item, qPrintable(items[i]));
        QCOMPARE(item->text(), items[i]);
        const QRect r = item->geometry();
        QCOMPARE(r.size(), first.size());
        // i / rows is the column and i % rows the row within it. In BaudSel item 4, "19200 Baud",
        // falls in column 2, row 0, the top of the third column.
        QCOMPARE(r.topLeft(), first.topLeft() + QPoint(i / rows * first.width(), i % rows * first.height()));
        QVERIFY(box->rect().contains(r));
        QVERIFY(item->sizeHint().width() <= r.width()); // the whole caption shows
    }
}

void TestFormFidelity::addressListShowsEightRows() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    auto* nameSel = frm.findChild<QComboBox*>("NameSel");
    // The address box starts disabled because Point to Point is selected; it is enabled by hand,
    // since a disabled box is not what the user would open.
    nameSel->setEnabled(true);
    nameSel->showPopup();
    QAbstractItemView* list = nameSel->view();
    QTRY_VERIFY(list->isVisible());
    // The open list is measured because some styles ignore maxVisibleItems for a drop-down that
    // cannot be edited. The division drops a remainder, so a few spare pixels under the eighth row
    // do not matter; the first row's height stands for all.
    QCOMPARE(list->viewport()->height() / list->sizeHintForRow(0), 8);
    nameSel->hidePopup();
}

void TestFormFidelity::fontsAndColours_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("role");     // the palette role its text is drawn with
    QTest::addColumn<QColor>("color"); // invalid: the system's colour of the role
    // system is left default-constructed, which makes it an invalid QColor; fontsAndColours tests
    // for that to choose between a fixed colour and the palette's.
    const QColor system, black(0, 0, 0), red(255, 0, 0), blue(0, 0, 255);
    const int text = QPalette::WindowText;
    QTest::newRow("window") << "TEs1WrFrm" << 11 << false << text << system;
    QTest::newRow("Label1") << "Label1" << 11 << true << text << system;
    QTest::newRow("DrRelLb") << "DrRelLb" << 11 << true << text << red;
    QTest::newRow("FwTitLb") << "FwTitLb" << 11 << true << text << system;
    QTest::newRow("FwrLb") << "FwrLb" << 11 << true << text << red;
    QTest::newRow("GroupBox1") << "GroupBox1" << 11 << true << text << system;
    QTest::newRow("NameLb") << "NameLb" << 11 << false << text << system;
    QTest::newRow("ComSel") << "ComSel" << 11 << false << text << system;
    QTest::newRow("BaudSel item") << "BaudSel4" << 11 << false << text << system;
    QTest::newRow("ComunSel") << "ComunSel" << 11 << false << text << system;
    QTest::newRow("NameSel") << "NameSel" << 11 << true << int(QPalette::ButtonText) << system;
    QTest::newRow("ExitBtn") << "ExitBtn" << 11 << true << int(QPalette::ButtonText) << system;
    for (int n : {1, 2}) {
        // Puts the panel number in place of %1, so "TH%1Wn" becomes TH1Wn or TH2Wn, and returns
        // the row it started so that the caller can stream the remaining four cells into it.
        const auto row = [n](const char* control) -> QTestData& {
            const QString name = QString(control).arg(n);
            return QTest::newRow(qPrintable(name)) << name;
        };
        row("Sens%1Grp") << 11 << true << text << (n == 1 ? red : blue);
        row("RomCd%1Lb") << 11 << false << text << black;
        row("Temp%1Lb") << 11 << true << text << black;
        row("Alm%1Lb") << 11 << true << text << black;
        row("TH%1Lb") << 11 << false << text << black;
        row("TL%1Lb") << 11 << false << text << black;
        row("RomCd%1Wn") << 11 << true << text << black;
        row("Temp%1Wn") << 24 << true << text << red;
        row("TH%1Wn") << 11 << true << int(QPalette::Text) << black;
        row("TL%1Wn") << 11 << true << int(QPalette::Text) << black;
        row("TSet%1Btn") << 11 << false << int(QPalette::ButtonText) << (n == 1 ? red : black);
    }
}

void TestFormFidelity::fontsAndColours() {
    QFETCH(QString, control);
    QFETCH(int, height);
    QFETCH(bool, bold);
    QFETCH(int, role);
    QFETCH(QColor, color);
    ScriptedLink link;
    TEs1WrFrm frm(link);
    // findChild looks only at descendants, so the window itself has to be handled apart.
    QWidget* w = control == "TEs1WrFrm" ? &frm : frm.findChild<QWidget*>(control);
    QVERIFY(w);
    // pixelSize is -1 for a font given in points, so this also demands sizes set in pixels, which
    // do not change with the screen's resolution.
    QCOMPARE(w->font().pixelSize(), height);
    QCOMPARE(w->font().bold(), bold);
    const auto r = QPalette::ColorRole(role);
    // The palette for the widget's class is asked, not the general one, as a platform may colour
    // buttons and labels differently. The Active colour is expected in the Inactive group too, so
    // the text must not change when the window loses the focus.
    const QColor expected = color.isValid() ? color : QApplication::palette(w).color(QPalette::Active, r);
    QCOMPARE(w->palette().color(QPalette::Active, r), expected);
    QCOMPARE(w->palette().color(QPalette::Inactive, r), expected);
    // A disabled control still greys its text.
    if (color.isValid())
        QVERIFY(w->palette().color(QPalette::Disabled, r) != color);
}

void TestFormFidelity::captionsClearTheirNeighbours_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("neighbour"); // the control to its right, or its container's edge
    QTest::newRow("Label1") << "Label1"
                            << "DrRelLb";
    QTest::newRow("FwTitLb") << "FwTitLb"
                             << "FwrLb";
    QTest::newRow("NameLb") << "NameLb"
                            << "NameSel";
    for (int n : {1, 2}) {
        const auto row = [n](const char* caption, const char* neighbour) {
            QTest::newRow(qPrintable(QString(caption).arg(n))) << QString(caption).arg(n) << QString(neighbour).arg(n);
        };
        row("RomCd%1Lb", "RomCd%1Wn");
        row("Temp%1Lb", "Alm%1Lb");
        // Nothing stands to the right of this caption, so its own panel is named and the panel's
        // right edge is the limit.
        row("Alm%1Lb", "Sens%1Grp");
        row("TH%1Lb", "TH%1Wn");
        row("TL%1Lb", "TL%1Wn");
    }
}

// The fallback font must keep every fixed caption within the room the form leaves it.
void TestFormFidelity::captionsClearTheirNeighbours() {
    QFETCH(QString, caption);
    QFETCH(QString, neighbour);
    ScriptedLink link;
    TEs1WrFrm frm(link);
    auto* label = frm.findChild<QLabel*>(caption);
    auto* next = frm.findChild<QWidget*>(neighbour);
    // Measures the ink and not the advance, because the blank at the end of captions such as
    // "Name: " may run under the neighbour without being seen.
    const QRect ink = label->fontMetrics().tightBoundingRect(label->text()); // from the text's left edge
    QVERIFY2(ink.right() < label->width(), "the caption is cut");
    // A label's position is relative to its container, so a container's edge is its width and a
    // sibling's edge its x. Label1 starts at 16 and DrRelLb at 112, so its ink must end before 96;
    // Alm1Lb starts at 184 in a panel 281 wide and has 97.
    const int limit = next == label->parentWidget() ? next->width() : next->x();
    QVERIFY2(label->x() + ink.right() < limit,
             qPrintable(QString("text ends at %1, room up to %2").arg(label->x() + ink.right()).arg(limit)));
    QVERIFY(label->height() <= 13);
}

void TestFormFidelity::backgroundsAndCaptionsArePainted() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    const auto sample = [&](const char* name, QPoint at) {
        return frm.findChild<QWidget*>(name)->grab().toImage().pixelColor(at);
    };
    // These value boxes start without text, so the sampled points hit the background and not a
    // digit.
    QCOMPARE(sample("RomCd1Wn", {10, 8}), QColor(Qt::white));
    QCOMPARE(sample("Temp2Wn", {10, 16}), QColor(Qt::yellow));
    // The panel captions are drawn in their colours.
    const auto captionHas = [&](const char* panel, QColor colour) {
        // The strip is the panel's full width and its top 16 pixels, where the title is drawn. One
        // pixel of exactly the wanted colour is enough, since smoothed letter edges are mixed with
        // the background.
        const QImage top = frm.findChild<QWidget*>(panel)->grab().toImage().copy(0, 0, 281, 16);
        for (int y = 0; y < top.height(); ++y)
            for (int x = 0; x < top.width(); ++x)
                if (top.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    QVERIFY(captionHas("Sens1Grp", Qt::red));
    QVERIFY(captionHas("Sens2Grp", Qt::blue));
    QVERIFY(!captionHas("Sens2Grp", Qt::red));
}

namespace {
// How many pixels of the picture are opaque and of exactly this colour.
int count(const QImage& picture, QColor colour) {
    // pixelColor includes the alpha value and QColor's comparison takes it into account, so a
    // half-transparent edge pixel of the same hue is not counted.
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += picture.pixelColor(x, y) == colour;
    return n;
}
} // namespace

void TestFormFidelity::pictures() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    const QImage off = frm.findChild<QLabel*>("AlmOffImg")->pixmap().toImage();
    const QImage on = frm.findChild<QLabel*>("AlmOnImg")->pixmap().toImage();
    // QIcon may return a smaller picture than asked for but does not enlarge one, so the size
    // check below also shows that the icon holds a picture of at least 32 pixels.
    const QImage icon = frm.windowIcon().pixmap(32, 32).toImage();
    for (const QImage* p : {&off, &on, &icon}) {
        QCOMPARE(p->size(), QSize(32, 32));
        QCOMPARE(p->pixelColor(0, 0).alpha(), 0); // transparent around the drawing
        QCOMPARE(p->pixelColor(31, 31).alpha(), 0);
    }
    // The unlit bulb is white glass, the lit one yellow with a white highlight; only the lit one has rays.
    QVERIFY(count(off, Qt::white) > 50);
    QCOMPARE(count(off, Qt::yellow), 0);
    QVERIFY(count(on, Qt::yellow) > 50);
    QVERIFY(count(on, Qt::white) > 0 && count(on, Qt::white) < count(on, Qt::yellow));
    // This point lies on a ray: opaque black in the lit picture, and transparent at the same place
    // in the unlit one.
    QCOMPARE(on.pixelColor(2, 11), QColor(Qt::black));
    QCOMPARE(off.pixelColor(2, 11).alpha(), 0);
    // The chip: dark green body, yellow writing, bright green and red pins.
    QVERIFY(count(icon, QColor(0, 128, 0)) > 200);
    QVERIFY(count(icon, Qt::yellow) > 20);
    QVERIFY(count(icon, Qt::green) > 20);
    QVERIFY(count(icon, Qt::red) > 0);

    // Images show their picture unscaled from the top-left corner.
    for (const char* name : {"AlmOffImg", "AlmOnImg", "NoAlmImg", "Alm1Img", "Alm2Img"}) {
        auto* image = frm.findChild<QLabel*>(name);
        // The designed boxes are 33 pixels square and the pictures 32, so scaling would distort
        // them. The alignment must be set explicitly, as a QLabel centres its content vertically
        // by default.
        QVERIFY(!image->hasScaledContents());
        QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
}

void TestFormFidelity::windowFrame() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    QCOMPARE(frm.windowTitle(), QStringLiteral("MKX\u00ae Q/S52 1-Wire demo"));
    // The designed form, and the status line under it.
    const int line = frm.statusBar()->height();
    QVERIFY(line > 10);
    QCOMPARE(frm.size(), QSize(596, 440 + line));
    QCOMPARE(frm.statusBar()->geometry(), QRect(0, 440, 596, line));
    // Checked before the window is shown, because a window manager may place it elsewhere
    // afterwards.
    QCOMPARE(frm.pos(), QPoint(129, 54));
    const Qt::WindowFlags flags = frm.windowFlags();
    QVERIFY(!(flags & Qt::MSWindowsFixedSizeDialogHint));
    // With no fixed-size hint and no minimum, the user is free to resize the window; the rest of
    // the test covers what happens to the contents then.
    QCOMPARE(frm.minimumSize(), QSize(0, 0));
    // The controls stay where they are when the window grows; the status line stays at the bottom.
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    const QRect exit = frm.findChild<QWidget*>("ExitBtn")->geometry();
    frm.resize(900, 700);
    QCOMPARE(frm.findChild<QWidget*>("ExitBtn")->geometry(), exit);
    QCOMPARE(frm.statusBar()->geometry(), QRect(0, 700 - line, 900, line));
}

// Tab runs GroupBox1, ExitBtn, Sens1Grp (TH, TL), Sens2Grp (TL, TH), passing over disabled controls.
void TestFormFidelity::tabOrder() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    frm.show();
    frm.activateWindow();
    // Focus needs an active window: until then QApplication::focusWidget may be null, and walk
    // uses it without a check.
    QVERIFY(QTest::qWaitForWindowActive(&frm));
    // Returns steps + 1 names, the starting control first. The key goes to whichever widget has
    // the focus at that moment, so the walk follows the real tab chain.
    const auto walk = [&](const char* start, int steps) {
        frm.findChild<QWidget*>(start)->setFocus(Qt::TabFocusReason);
        QStringList seen{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    // A radio group is one tab stop, its checked item, hence BaudSel4 after ComSel0. NameSel and
    // both threshold buttons are disabled and so missing from the list.
    QCOMPARE(walk("ComSel0", 6),
             (QStringList{"ComSel0", "BaudSel4", "ComunSel0", "ExitBtn", "TH1Wn", "TL1Wn", "TL2Wn"}));
    QCOMPARE(walk("TL2Wn", 2), (QStringList{"TL2Wn", "TH2Wn", "ComSel0"}));

    // Inside a radio group the arrow keys choose, and the tab stop moves with the choice.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget()->objectName(), "ComSel1");
    // The port is counted from 1 and the items from 0, so ComSel1, "COM2", is port 2.
    QCOMPARE(frm.settings().port, 2);
    QCOMPARE(walk("TH2Wn", 2), (QStringList{"TH2Wn", "ComSel1", "BaudSel4"}));

    // With a master-slave mode chosen the address joins, between the baud rate and the mode.
    frm.findChild<QRadioButton*>("ComunSel1")->click();
    // Enabled by hand, because no sensor has been read that would enable it; it then takes its
    // place after the two thresholds of its panel.
    frm.findChild<QPushButton*>("TSet1Btn")->setEnabled(true);
    QCOMPARE(walk("BaudSel4", 6),
             (QStringList{"BaudSel4", "NameSel", "ComunSel1", "ExitBtn", "TH1Wn", "TL1Wn", "TSet1Btn"}));
}

// What a screen reader says of each value box: its caption with the value, and the alarm in words.
void TestFormFidelity::valuesAreNamedForScreenReaders() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    const auto name = [&](const char* control) { return frm.findChild<QWidget*>(control)->accessibleName(); };
    QCOMPARE(name("RomCd1Wn"), QString("ROM Code none"));
    QCOMPARE(name("Alm1Img"), QString("no sensor"));
    // The spoken names drop the blanks around a title and, for the thresholds, the colon and blank
    // that end the caption.
    QCOMPARE(name("ComSel"), QString("Serial Port"));
    QCOMPARE(name("BaudSel"), QString("Baud Rate"));
    QCOMPARE(name("ComunSel"), QString("Communication"));
    QCOMPARE(name("TH2Wn"), QString("TH temp. (°C)"));
    QCOMPARE(frm.findChild<QLabel*>("Temp2Lb")->buddy(), frm.findChild<QWidget*>("Temp2Wn"));

    SensorReading r;
    r.channel = 1;
    r.present = true;
    // Bytes are stored from byte 0 on but spoken from byte 7 down: 0xD9 is 217 and comes first,
    // 0x10 is 16 and comes last.
    r.rom = RomCode{{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
    // The first two bytes are the temperature register, low byte first: 0x0031 is 49 half degrees,
    // so 24.5.
    r.scratchpad.bytes = {0x31, 0x00, 75, 0xF6, 0xFF, 0xFF, 0x0C, 0x10, 0};
    r.alarm = SensorReading::Alarm::On;
    CycleResult c;
    c.board.answering = true;
    c.readings[1] = r;
    frm.showCycle(c);
    // The box pads its numbers to columns, while the spoken name has single blanks between them.
    QCOMPARE(name("RomCd2Wn"), QString("ROM Code 217 0 8 0 85 77 76 16"));
    QCOMPARE(name("Temp2Wn"), QString("Temperature (°C) 24.5"));
    QCOMPARE(name("Alm2Img"), QString("alarm on"));
}

// A reading that reads have not renewed is greyed; the next good one brings back the form's red on yellow, and
// the box is drawn in them.
void TestFormFidelity::staleMarkLeavesTheDesignedColours() {
    ScriptedLink link;
    TEs1WrFrm frm(link);
    frm.monitor().stop();
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    auto* box = frm.findChild<QLabel*>("Temp1Wn");
    SensorReading r;
    r.present = true;
    r.rom = RomCode{{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
    r.scratchpad.bytes = {0x31, 0x00, 75, 0xF6, 0xFF, 0xFF, 0x0C, 0x10, 0};
    r.alarm = SensorReading::Alarm::Off;
    CycleResult c;
    c.board.answering = true;
    // Only the time of the reading changes between calls, so a change of colour can come from its
    // age alone.
    const auto show = [&](qint64 secondsAgo) {
        r.time = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        c.readings[0] = r;
        frm.showCycle(c);
    };
    // The palette says which colours are set, the pixel near the corner which background was
    // really painted; both are needed, since a widget may not draw what its palette holds.
    const auto colours = [&] {
        const QImage shown = box->grab().toImage();
        return QStringList{box->palette().color(QPalette::WindowText).name(),
                           box->palette().color(QPalette::Window).name(), shown.pixelColor(4, 4).name()};
    };
    const QStringList designed{"#ff0000", "#ffff00", "#ffff00"};
    show(0);
    QCOMPARE(colours(), designed);
    show(60); // read long ago: stale at once
    QVERIFY(frm.panel(0).stale());
    QVERIFY(box->palette().color(QPalette::WindowText) != QColor(Qt::red));
    show(0);
    QVERIFY(!frm.panel(0).stale());
    QCOMPARE(colours(), designed);
    // The number itself is drawn in red again.
    const QImage shown = box->grab().toImage();
    // Only pixels of pure red count, so the smoothed edges of the digits do not; the strokes at 24
    // pixels are thick enough to leave more than 20.
    QVERIFY(count(shown, Qt::red) > 20);
}

QTEST_MAIN(TestFormFidelity)
#include "test_formfidelity.moc"
