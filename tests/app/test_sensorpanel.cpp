// A sensor panel: the readings it shows, the threshold button's clicks, and the typing limit that never cuts the
// program's own texts.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/editcolour.h"
#include "app/sensorpanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace es1wr;

namespace {

// The controls of one panel on a bare window, as the window starts: the absent look.
struct PanelFixture {
    QWidget window;
    SensorPanel::Controls c;
    std::unique_ptr<SensorPanel> panel;

    explicit PanelFixture(int channel = 0) {
        for (QLabel** l : {&c.RomCdLb, &c.RomCdWn, &c.TempLb, &c.TempWn, &c.AlmLb, &c.AlmImg, &c.THLb, &c.TLLb})
            *l = new QLabel(&window);
        c.THWn = new QLineEdit(&window);
        c.TLWn = new QLineEdit(&window);
        c.TSetBtn = new QPushButton(QStringLiteral("Change TH && TL"), &window);
        for (QWidget* w :
             {static_cast<QWidget*>(c.RomCdLb), static_cast<QWidget*>(c.TempLb), static_cast<QWidget*>(c.AlmLb),
              static_cast<QWidget*>(c.THLb), static_cast<QWidget*>(c.TLLb), static_cast<QWidget*>(c.TSetBtn)})
            w->setEnabled(false);
        c.THWn->setReadOnly(true);
        c.TLWn->setReadOnly(true);
        c.THWn->setMaxLength(4);
        c.TLWn->setMaxLength(4);
        panel = std::make_unique<SensorPanel>(channel, c,
                                              SensorPanel::Pictures{picture(Qt::yellow), picture(Qt::white), {}});
    }

    static QPixmap picture(Qt::GlobalColor colour) {
        QPixmap pm(32, 32);
        pm.fill(colour);
        return pm;
    }
};

SensorReading reading(int16_t halfDegrees, int8_t th, int8_t tl, bool alarm, quint64 sequence = 1) {
    SensorReading r;
    r.present = true;
    r.rom = RomCode{{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
    r.scratchpad.bytes = {uint8_t(halfDegrees & 0xFF),
                          uint8_t(uint16_t(halfDegrees) >> 8),
                          uint8_t(th),
                          uint8_t(tl),
                          0xFF,
                          0xFF,
                          uint8_t(halfDegrees & 1 ? 4 : 12), // the counts of exactly x.5 or x.0 °C
                          0x10,
                          0};
    r.alarm = alarm ? SensorReading::Alarm::On : SensorReading::Alarm::Off;
    r.sequence = sequence;
    return r;
}

SensorReading absent(quint64 sequence = 1) {
    SensorReading r;
    r.sequence = sequence;
    return r;
}

// What a panel shows, in one line.
QString look(const SensorPanel& p) {
    const auto& c = p.controls();
    return QString("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(int(p.editState()))
        .arg(c.TSetBtn->text())
        .arg(c.TSetBtn->isEnabled())
        .arg(c.THWn->text(), c.TLWn->text())
        .arg(c.THWn->isReadOnly() && c.TLWn->isReadOnly() ? "ro" : "rw")
        .arg(EditColour::isEditing(c.THWn) && EditColour::isEditing(c.TLWn) ? "yellow" : "window")
        .arg(EditColour::isEditing(c.THWn) != EditColour::isEditing(c.TLWn) ? "mixed" : "");
}

QString shown(const SensorPanel& p) {
    const auto& c = p.controls();
    if (!c.RomCdLb->isEnabled())
        return QString("absent rom='%1' t='%2' th='%3' btn=%4/%5 ro=%6 picture=%7")
            .arg(c.RomCdWn->text(), c.TempWn->text(), c.THWn->text())
            .arg(c.TSetBtn->isEnabled())
            .arg(int(p.editState()))
            .arg(c.THWn->isReadOnly())
            .arg(c.AlmImg->pixmap().isNull() ? "none" : "some");
    return QString("rom='%1' t='%2' alarm=%3 th='%4' tl='%5' btn=%6/%7")
        .arg(c.RomCdWn->text(), c.TempWn->text())
        .arg(int(p.alarmPicture()))
        .arg(c.THWn->text(), c.TLWn->text())
        .arg(c.TSetBtn->isEnabled())
        .arg(int(p.editState()));
}

} // namespace

class TestSensorPanel : public QObject {
    Q_OBJECT
private slots:
    void readingsAreShown();
    void editsKeepTheUsersTextWhileReadingsGoOn();
    void clicksMoveThroughTheStates();
    void typingIsLimitedButProgramTextsStayWhole();
    void readingsNotRenewedAreMarkedStale();
    void alarmNotClaimedBeforeItIsKnown();
    void temperatureByFamily_data();
    void temperatureByFamily();
    void theSameReadingAgainChangesNothing_data();
    void theSameReadingAgainChangesNothing();
};

void TestSensorPanel::readingsAreShown() {
    PanelFixture f;
    SensorPanel& p = *f.panel;
    p.present(reading(0x31, 75, -10, false));
    QCOMPARE(shown(p),
             QString("rom=' 217   0   8   0  85  77  76  16' t='24.5' alarm=0 th='      75' tl='     -10' btn=1/0"));
    QCOMPARE(f.c.AlmImg->pixmap().toImage().pixelColor(0, 0), QColor(Qt::white));
    p.present(reading(-0x6E, 20, 5, true));
    QCOMPARE(shown(p),
             QString("rom=' 217   0   8   0  85  77  76  16' t='-55.0' alarm=1 th='      20' tl='       5' btn=1/0"));
    QCOMPARE(f.c.AlmImg->pixmap().toImage().pixelColor(0, 0), QColor(Qt::yellow));
    // 200 written to a sensor reads back as -56.
    p.present(reading(0x32, int8_t(0xC8), 0, false));
    QCOMPARE(f.c.THWn->text(), QString("     -56"));
    // The power-on value of a sensor no conversion has reached yet: ROM code and thresholds, no temperature.
    SensorReading powerOn = reading(0xAA, 75, -10, false);
    powerOn.converted = false;
    powerOn.alarm = SensorReading::Alarm::NotRead;
    p.present(powerOn);
    QCOMPARE(shown(p),
             QString("rom=' 217   0   8   0  85  77  76  16' t='' alarm=3 th='      75' tl='     -10' btn=1/0"));
    p.present(absent());
    QCOMPARE(shown(p), QString("absent rom='' t='' th='' btn=0/0 ro=1 picture=none"));
    QCOMPARE(p.alarmPicture(), SensorPanel::AlarmPicture::None);
}

void TestSensorPanel::editsKeepTheUsersTextWhileReadingsGoOn() {
    PanelFixture f;
    SensorPanel& p = *f.panel;
    p.present(reading(0x31, 75, -10, false));
    QVERIFY(!p.clickThresholdButton()); // the user types
    f.c.THWn->setText("9");
    p.present(reading(0x32, 75, -10, true));
    QCOMPARE(f.c.TempWn->text(), QString("25.0"));
    QCOMPARE(p.alarmPicture(), SensorPanel::AlarmPicture::On);
    QCOMPARE(f.c.THWn->text(), QString("9"));

    // Confirmed: the edits keep the typed text until the cycle has carried out the write.
    QVERIFY(p.clickThresholdButton());
    p.present(reading(0x32, 75, -10, true));
    QCOMPARE(f.c.THWn->text(), QString("9"));
    p.thresholdsDone();
    QCOMPARE(look(p), QString("0|Change TH && TL|1|9|-10|ro|window|"));
    p.present(reading(0x32, 9, -10, true));
    QCOMPARE(f.c.THWn->text(), QString("       9"));

    // The sensor goes away while being edited: the edit is abandoned.
    QVERIFY(!p.clickThresholdButton());
    p.present(absent());
    QCOMPARE(look(p), QString("0|Change TH && TL|0|||ro|window|"));
    p.thresholdsDone(); // a late result changes nothing
    QVERIFY(!f.c.TSetBtn->isEnabled());
}

void TestSensorPanel::clicksMoveThroughTheStates() {
    PanelFixture f(1);
    SensorPanel& p = *f.panel;
    p.present(reading(0x31, 75, -10, false, 7));
    QCOMPARE(look(p), QString("0|Change TH && TL|1|      75|     -10|ro|window|"));

    QVERIFY(!p.clickThresholdButton());
    QCOMPARE(look(p), QString("1|Set TH && TL|1|75|-10|rw|yellow|"));
    QCOMPARE(f.window.focusWidget(), static_cast<QWidget*>(f.c.THWn));

    // The old value is selected: typing replaces it.
    QTest::keyClicks(f.c.THWn, "-5");
    const auto request = p.clickThresholdButton();
    QVERIFY(request);
    QCOMPARE(request->channel, 1);
    QCOMPARE(request->thresholds, (Thresholds{-5, -10}));
    QCOMPARE(request->basedOn, quint64(7));
    QCOMPARE(look(p), QString("2|Change TH && TL|0|-5|-10|ro|window|"));

    QVERIFY(!p.clickThresholdButton()); // a write is pending: nothing happens
    QCOMPARE(look(p), QString("2|Change TH && TL|0|-5|-10|ro|window|"));
}

void TestSensorPanel::typingIsLimitedButProgramTextsStayWhole() {
    PanelFixture f;
    QLineEdit* edit = f.c.TLWn;
    edit->setText("    -128");
    QCOMPARE(edit->text(), QString("    -128"));
    edit->setReadOnly(false);
    edit->clear();
    QTest::keyClicks(edit, "12345");
    QCOMPARE(edit->text(), QString("1234"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "9");
    QCOMPARE(edit->text(), QString("1239"));
}

// Reads that keep failing leave the last reading on screen: after 3 cycles or 5 s it is greyed and says when it
// was read; the next reading, or the absent display, takes the mark away.
void TestSensorPanel::readingsNotRenewedAreMarkedStale() {
    for (const bool bySeconds : {false, true}) {
        PanelFixture f;
        SensorPanel& p = *f.panel;
        const QColor normal = f.c.TempWn->palette().color(QPalette::WindowText);
        SensorReading r = reading(0x31, 75, -10, false);
        const QDateTime t0 = QDateTime::fromString("2026-12-16T10:00:00Z", Qt::ISODate);
        r.time = t0;
        p.present(r);
        const auto cycle = [&](int i) { p.cycleFinished(t0.addMSecs(bySeconds ? 2000 * i : 150 * i)); };
        cycle(1);
        cycle(2);
        QVERIFY(!p.stale());
        QCOMPARE(f.c.TempWn->toolTip(), QString("24.5 °C")); // the sensor's sixteenths (here a whole half)
        if (bySeconds)
            p.present(r); // renewed, but by a reading taken long ago: still 5 s old at the next cycle
        cycle(3);
        QVERIFY(p.stale());
        QCOMPARE(f.c.TempWn->text(), QString("24.5"));
        QVERIFY(f.c.TempWn->palette().color(QPalette::WindowText) != normal);
        QVERIFY(f.c.TempWn->toolTip().startsWith("Last read at "));
        QCOMPARE(f.c.TempWn->accessibleDescription(), f.c.TempWn->toolTip());

        r.time = t0.addSecs(9);
        p.present(r);
        QVERIFY(!p.stale());
        QCOMPARE(f.c.TempWn->palette().color(QPalette::WindowText), normal);
        QCOMPARE(f.c.TempWn->toolTip(), QString("24.5 °C"));
        QCOMPARE(f.c.TempWn->accessibleDescription(), f.c.TempWn->toolTip());
        p.present(absent());
        QVERIFY(f.c.TempWn->toolTip().isEmpty());
        for (int i = 4; i < 10; ++i)
            cycle(i);
        QVERIFY(!p.stale()); // no sensor, nothing to grow old
    }
}

// The alarm picture and what a screen reader hears of it, from the start: an alarm not known yet shows no picture
// and is never called off; the board's alarm is shown as soon as it reports one.
void TestSensorPanel::alarmNotClaimedBeforeItIsKnown() {
    using Alarm = SensorReading::Alarm;
    PanelFixture f;
    SensorPanel& p = *f.panel;
    const auto heard = [&] {
        const QPixmap pm = f.c.AlmImg->pixmap();
        const QString picture = pm.isNull()                                           ? "none"
                                : pm.toImage().pixelColor(0, 0) == QColor(Qt::yellow) ? "lit"
                                                                                      : "unlit";
        return picture + u'/' + f.c.AlmImg->accessibleName() + u'/' + QString::number(f.c.AlmLb->isEnabled());
    };
    QCOMPARE(heard(), QString("none/no sensor/0")); // the window's start
    struct Step {
        bool converted;
        Alarm alarm;
        const char* heard;
    };
    const Step steps[] = {
        {false, Alarm::NotRead, "none/alarm not read yet/1"}, // first reading: the flag is clear since power-up
        {true, Alarm::Off, "unlit/alarm off/1"},
        {true, Alarm::On, "lit/alarm on/1"},
        {false, Alarm::NotRead, "none/alarm not read yet/1"}, // another sensor took its place: the bulb goes
        {false, Alarm::On, "lit/alarm on/1"},                 // the board reports an alarm before our conversion
        {false, Alarm::NotRead, "none/alarm not read yet/1"},
    };
    for (const Step& s : steps) {
        SensorReading r = reading(s.converted ? 0x31 : 0xAA, 75, -10, false);
        r.converted = s.converted;
        r.alarm = s.alarm;
        p.present(r);
        QCOMPARE(heard(), QString(s.heard));
    }
    p.present(absent());
    QCOMPARE(heard(), QString("none/no sensor/0"));
}

// The box shows half degrees as the designed window does: a DS18S20's register, another thermometer's value rounded
// to them; the tooltip has the precise value and names a family other than the DS18S20's. A device of another
// family shows no temperature and says why.
void TestSensorPanel::temperatureByFamily_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("pad"); // bytes 0..7 in hex
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("tip");
    QTest::newRow("DS18S20") << 0x10 << QByteArray("3900 4b46 ffff 0610") << "28.5"
                             << "28.375 °C";
    QTest::newRow("DS18B20 12 bits") << 0x28 << QByteArray("9101 4b46 7fff 0c10") << "25.0"
                                     << "25.0625 °C, DS18B20";
    QTest::newRow("DS18B20 12 bits, rounded up") << 0x28 << QByteArray("9e01 4b46 7fff 0c10") << "26.0"
                                                 << "25.875 °C, DS18B20";
    QTest::newRow("DS18B20 9 bits, below zero") << 0x28 << QByteArray("5eff 4b46 1fff 0c10") << "-10.5"
                                                << "-10.5 °C, DS18B20";
    QTest::newRow("DS1825") << 0x3B << QByteArray("9001 4b46 7fff 0c10") << "25.0"
                            << "25.0 °C, DS1825";
    QTest::newRow("family 3a") << 0x3A << QByteArray("3200 4b46 ffff 0c10") << ""
                               << "a 1-Wire device of family 3a: no thermometer this program reads";
}

void TestSensorPanel::temperatureByFamily() {
    QFETCH(int, family);
    QFETCH(QByteArray, pad);
    QFETCH(QString, box);
    QFETCH(QString, tip);
    PanelFixture f;
    SensorReading r = reading(0, 75, 70, false);
    r.rom.bytes[0] = uint8_t(family);
    const QByteArray bytes = QByteArray::fromHex(pad.replace(' ', ""));
    std::copy(bytes.begin(), bytes.end(), r.scratchpad.bytes.begin());
    f.panel->present(r);
    QCOMPARE(f.c.TempWn->text().trimmed(), box);
    QCOMPARE(f.c.TempWn->toolTip(), tip);
    QCOMPARE(f.c.TempWn->accessibleDescription(), tip);
}

// Events a change of the panel brings: a repaint, a new tooltip (set together with what a screen reader is told).
struct ChangeCount : QObject {
    int paints = 0;
    int tooltips = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        tooltips += e->type() == QEvent::ToolTipChange;
        return false;
    }
};

// Each cycle shows its readings again, mostly as they are already shown: that repaints nothing and tells a screen
// reader nothing new.
void TestSensorPanel::theSameReadingAgainChangesNothing_data() {
    QTest::addColumn<SensorReading>("shown");
    QTest::newRow("present") << reading(0x31, 75, -10, false);
    QTest::newRow("in alarm") << reading(-0x6E, 20, 5, true);
    SensorReading powerOn = reading(0xAA, 75, -10, false);
    powerOn.converted = false;
    powerOn.alarm = SensorReading::Alarm::NotRead;
    QTest::newRow("before its first conversion") << powerOn;
    QTest::newRow("absent") << absent();
}

void TestSensorPanel::theSameReadingAgainChangesNothing() {
    QFETCH(SensorReading, shown);
    PanelFixture f;
    f.window.resize(300, 200);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.panel->present(reading(0x32, 70, 0, true)); // another reading first, as when a sensor changes
    f.panel->present(shown);
    QTest::qWait(20);
    const QString before = look(*f.panel) + f.c.TempWn->toolTip() + f.c.AlmImg->accessibleName();
    ChangeCount count;
    qApp->installEventFilter(&count);
    for (quint64 sequence = 2; sequence < 5; ++sequence) {
        shown.sequence = sequence;
        f.panel->present(shown);
        QTest::qWait(20);
    }
    qApp->removeEventFilter(&count);
    QCOMPARE(look(*f.panel) + f.c.TempWn->toolTip() + f.c.AlmImg->accessibleName(), before);
    QCOMPARE(count.paints, 0);
    QCOMPARE(count.tooltips, 0);
}

QTEST_MAIN(TestSensorPanel)
#include "test_sensorpanel.moc"
