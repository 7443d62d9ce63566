// The threshold button's clicks, and the typing limit that never cuts the program's own texts.
#include "editcolour.h"
#include "pollcycle.h"
#include "scriptedlink.h"
#include "thresholdediting.h"
#include "viewfixture.h"

#include <QtTest>

namespace {

// Packs a panel's whole state into one string, so a single comparison covers it: tag, button text,
// enabled, TH, TL, "ro" or "rw", colour, "mixed". "ro" and "yellow" need both edits to agree; if
// just one edit is yellow, the colour reads "window" and the last field says "mixed".
QString look(const SensorPanel& p) {
    return QString("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(Tag(p.TSetBtn))
        .arg(p.TSetBtn->text())
        .arg(p.TSetBtn->isEnabled())
        .arg(p.THWn->text(), p.TLWn->text())
        .arg(p.THWn->isReadOnly() && p.TLWn->isReadOnly() ? "ro" : "rw")
        .arg(EditColour::isEditing(p.THWn) && EditColour::isEditing(p.TLWn) ? "yellow" : "window")
        .arg(EditColour::isEditing(p.THWn) != EditColour::isEditing(p.TLWn) ? "mixed" : "");
}

} // namespace

class TestThresholdEditing : public QObject {
    Q_OBJECT
private slots:
    void clicksMoveThroughTheStates();
    void typingIsLimitedButProgramTextsStayWhole();
};

void TestThresholdEditing::clicksMoveThroughTheStates() {
    ViewFixture f;
    ScriptedLink link;
    LinkSettings settings;
    PollCycle cycle(link, settings, f.view); // sets up the edits' typing limit
    // The padded texts are eight characters long, while the fixture limits the edits to four. They
    // are set after the cycle is built, because its limit on typing has to be in place for them to
    // stay whole.
    for (SensorPanel& p : f.view.panel) {
        p.THWn->setText("      75");
        p.TLWn->setText("     -10");
        p.TSetBtn->setEnabled(true);
    }
    const SensorPanel& p = f.view.panel[0];
    // Taken before the first click, to show at the end that clicks on panel 0 left panel 1 alone.
    const QString other = look(f.view.panel[1]);
    QCOMPARE(look(p), QString("0|Change TH && TL|1|      75|     -10|ro|window|"));

    TSetBtnClick(p);
    // The first click moves the tag from 0 to 1, strips the padding and opens both edits.
    QCOMPARE(look(p), QString("1|Set TH && TL|1|75|-10|rw|yellow|"));
    QCOMPARE(f.window.focusWidget(), static_cast<QWidget*>(p.THWn));

    p.THWn->clear();
    QTest::keyClicks(p.THWn, "-5");
    TSetBtnClick(p);
    // The second click takes the typed -5, locks the edits again and disables the button under tag
    // 2.
    QCOMPARE(look(p), QString("2|Change TH && TL|0|-5|-10|ro|window|"));

    TSetBtnClick(p); // a write is pending: nothing happens
    QCOMPARE(look(p), QString("2|Change TH && TL|0|-5|-10|ro|window|"));
    QCOMPARE(look(f.view.panel[1]), other);
}

void TestThresholdEditing::typingIsLimitedButProgramTextsStayWhole() {
    ViewFixture f;
    ScriptedLink link;
    LinkSettings settings;
    PollCycle cycle(link, settings, f.view);
    QLineEdit* edit = f.view.panel[1].TLWn;
    edit->setText("    -128");
    QCOMPARE(edit->text(), QString("    -128"));
    // The fixture starts its edits read-only, and keys typed into such an edit change nothing.
    edit->setReadOnly(false);
    edit->clear();
    QTest::keyClicks(edit, "12345");
    QCOMPARE(edit->text(), QString("1234"));
    // The limit is on length, not on keystrokes: 1234 loses its 4, and the 9 then fits as the
    // fourth character.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "9");
    QCOMPARE(edit->text(), QString("1239"));
}

QTEST_MAIN(TestThresholdEditing)
#include "test_thresholdediting.moc"
