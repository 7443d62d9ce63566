// One sensor's panel of the window: turns readings into the designed texts, pictures and enable states, and
// keeps the panel's threshold editing state.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/sensorpanel.h"

#include "app/editcolour.h"
#include "app/formtexts.h"
#include "app/thresholdtext.h"
#include "app/typinglimit.h"
#include "monitor/sensortexts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace es1wr {

namespace {

const QString kChangeCaption = QStringLiteral("Change TH && TL");
const QString kSetCaption = QStringLiteral("Set TH && TL");

QString withoutSpaces(const QString& text) {
    QString bare;
    for (QChar c : text)
        if (c != u' ')
            bare += c;
    return bare;
}

} // namespace

namespace {

// A caption as a screen reader should say it before its value: "ROM Code", "TH temp. (°C)".
QString spoken(const QLabel* caption) {
    QString text = caption->text().trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text;
}

// A panel is shown again with every cycle, mostly with what it shows already: a setting that changes nothing still
// repaints (a picture, a cleared label, a line edit) or is an event on the accessibility bus (a description).
void setText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

void setText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text)
        edit->setText(text);
}

// What hovering shows and a screen reader adds to the value.
void describe(QWidget* w, const QString& text) {
    if (w->toolTip() != text)
        w->setToolTip(text);
    if (w->accessibleDescription() != text)
        w->setAccessibleDescription(text);
}

} // namespace

SensorPanel::SensorPanel(int channel, const Controls& controls, const Pictures& pictures)
    : m_channel(channel), m_c(controls), m_pictures(pictures) {
    for (QLineEdit* edit : {m_c.THWn, m_c.TLWn}) {
        // maxLength would also cut the program's own 8-character texts; the validator only limits typing.
        edit->setMaxLength(32767);
        edit->setValidator(new TypingLimit(edit));
    }
    // Each caption labels its value box, so a screen reader relates the two.
    m_c.RomCdLb->setBuddy(m_c.RomCdWn);
    m_c.TempLb->setBuddy(m_c.TempWn);
    m_c.AlmLb->setBuddy(m_c.AlmImg);
    m_c.THLb->setBuddy(m_c.THWn);
    m_c.TLLb->setBuddy(m_c.TLWn);
    // The edits offer their text themselves; their names are their captions.
    m_c.THWn->setAccessibleName(spoken(m_c.THLb));
    m_c.TLWn->setAccessibleName(spoken(m_c.TLLb));
    nameValues();
}

void SensorPanel::nameValues() {
    // A QLabel offers no text to a screen reader, only its name: the name carries the value. A name is set only
    // when it changes, since every setting is an event on the accessibility bus.
    const auto name = [](QWidget* w, const QString& text) {
        if (w->accessibleName() != text)
            w->setAccessibleName(text);
    };
    const auto named = [&name](const QLabel* caption, QLabel* value) {
        const QString v = value->text().simplified();
        name(value, spoken(caption) + u' ' + (v.isEmpty() ? QStringLiteral("none") : v));
    };
    named(m_c.RomCdLb, m_c.RomCdWn);
    named(m_c.TempLb, m_c.TempWn);
    switch (m_alarmPicture) {
    case AlarmPicture::On:
        name(m_c.AlmImg, SensorTexts::alarm(SensorReading::Alarm::On));
        break;
    case AlarmPicture::Off:
        name(m_c.AlmImg, SensorTexts::alarm(SensorReading::Alarm::Off));
        break;
    case AlarmPicture::NotRead:
        name(m_c.AlmImg, SensorTexts::alarm(SensorReading::Alarm::NotRead));
        break;
    case AlarmPicture::None:
        name(m_c.AlmImg, QStringLiteral("no sensor"));
        break;
    }
}

void SensorPanel::present(const SensorReading& reading) {
    m_lastSequence = reading.sequence;
    m_cyclesSinceRead = 0;
    m_lastRead = reading.present ? reading.time : QDateTime();
    setStale(false);
    if (reading.present)
        showPresent(reading);
    else
        showAbsent();
    nameValues();
    const std::optional<RomCode> rom = reading.present ? std::optional(reading.rom) : std::nullopt;
    const QString name = reading.present ? reading.name : QString();
    if (rom != m_rom || name != m_name) {
        m_rom = rom;
        m_name = name;
        describeSensor();
    }
}

void SensorPanel::setName(const QString& name) {
    if (!m_rom || name == m_name)
        return;
    m_name = name;
    describeSensor();
}

void SensorPanel::describeSensor() {
    if (!m_c.Grp)
        return;
    // The designed caption stays; the name is in the tooltip, and in what a screen reader says of the group.
    QString tip;
    if (m_rom)
        tip = (m_name.isEmpty() ? QStringLiteral("Sensor %1 has no name").arg(m_channel + 1) : m_name) +
              QStringLiteral("\nROM code ") + m_rom->name() +
              QStringLiteral("\nThe context menu names it (Name this sensor…) and shows its history (Ctrl+H)");
    m_c.Grp->setToolTip(tip);
    const QString description = m_rom && !m_name.isEmpty() ? m_name : QString();
    if (m_c.Grp->accessibleDescription() != description)
        m_c.Grp->setAccessibleDescription(description);
}

void SensorPanel::cycleFinished(const QDateTime& now) {
    if (!m_lastRead.isValid())
        return;
    ++m_cyclesSinceRead;
    // Reads that keep failing (a spoilt scratchpad, a lost reply) leave the last good reading on screen.
    if (m_cyclesSinceRead >= kStaleCycles || m_lastRead.secsTo(now) >= kStaleSeconds)
        setStale(true, now);
}

void SensorPanel::setStale(bool stale, const QDateTime& now) {
    if (!stale) {
        if (m_stale) {
            m_c.TempWn->setPalette(m_freshPalette);
            describe(m_c.TempWn, {});
        }
        m_stale = false;
        return;
    }
    // The designed text stays; it is greyed, and says when it was read. The form's colours come back with the
    // next reading.
    if (!m_stale)
        m_freshPalette = m_c.TempWn->palette();
    QPalette greyed = m_c.TempWn->palette();
    greyed.setColor(QPalette::WindowText, greyed.color(QPalette::Disabled, QPalette::WindowText));
    m_c.TempWn->setPalette(greyed);
    const QString when = QStringLiteral("Last read at %1 (%2 s ago); the reads since have failed")
                             .arg(m_lastRead.toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                             .arg(m_lastRead.secsTo(now));
    describe(m_c.TempWn, when);
    m_stale = true;
}

void SensorPanel::showPresent(const SensorReading& r) {
    const auto& pad = r.scratchpad.bytes;
    m_c.RomCdLb->setEnabled(true);
    setText(m_c.RomCdWn, FormTexts::romCode(r.rom.bytes));
    m_c.TempLb->setEnabled(true);
    // Before its first conversion the sensor holds its power-on value: no temperature to show yet. A DS18S20's box
    // shows its register's half degrees; another family's value is rounded to them.
    const std::optional<Temperature> t = r.temperature();
    const bool ds18s20 = r.rom.thermometer() == Thermometer::DS18S20;
    setText(m_c.TempWn, !r.hasTemperature() ? QString()
                        : ds18s20           ? FormTexts::temperature(pad[0], pad[1])
                                  : FormTexts::halfDegrees(static_cast<int>(std::lround(t->sixteenths / 8.0))));
    // The precise value is told on hovering and to a screen reader, with the family where it is not a DS18S20.
    const QString family = ds18s20 ? QString() : QStringLiteral(", ") + SensorTexts::family(r.rom);
    const QString precise = !t ? SensorTexts::family(r.rom) + QStringLiteral(": no thermometer this program reads")
                            : !r.converted ? QString()
                            : r.fullResolution()
                                ? SensorTexts::number(r.celsius()) + QStringLiteral(" °C") + family
                                : SensorTexts::number(r.celsius()) +
                                      QStringLiteral(" °C (half degrees: the sensor's counts are not valid)");
    describe(m_c.TempWn, precise);
    m_c.AlmLb->setEnabled(true);
    // An alarm not known yet gets no picture: the unlit bulb would claim that there is none.
    const AlarmPicture picture = r.alarm == SensorReading::Alarm::On    ? AlarmPicture::On
                                 : r.alarm == SensorReading::Alarm::Off ? AlarmPicture::Off
                                                                        : AlarmPicture::NotRead;
    if (picture != m_alarmPicture) {
        m_c.AlmImg->setPixmap(picture == AlarmPicture::On    ? m_pictures.alarmOn
                              : picture == AlarmPicture::Off ? m_pictures.alarmOff
                                                             : m_pictures.none);
        m_alarmPicture = picture;
    }
    // While the user types or a write waits, the edits keep their text.
    if (m_editState == EditState::Idle) {
        m_c.TLLb->setEnabled(true);
        setText(m_c.TLWn, FormTexts::threshold(pad[3]));
        m_c.THLb->setEnabled(true);
        setText(m_c.THWn, FormTexts::threshold(pad[2]));
        m_c.TSetBtn->setEnabled(true);
    }
}

void SensorPanel::showAbsent() {
    m_c.RomCdLb->setEnabled(false);
    setText(m_c.RomCdWn, {});
    m_c.TempLb->setEnabled(false);
    setText(m_c.TempWn, {});
    describe(m_c.TempWn, {});
    m_c.AlmLb->setEnabled(false);
    if (m_alarmPicture != AlarmPicture::None) {
        m_c.AlmImg->setPixmap(m_pictures.none);
        m_alarmPicture = AlarmPicture::None;
    }
    m_c.TLLb->setEnabled(false);
    m_c.THLb->setEnabled(false);
    setText(m_c.TLWn, {});
    setText(m_c.THWn, {});
    leaveEditing();
    m_c.TSetBtn->setEnabled(false);
    m_editState = EditState::Idle;
}

void SensorPanel::leaveEditing() {
    m_c.TSetBtn->setText(kChangeCaption);
    EditColour::set(m_c.THWn, EditColour::kWindow);
    EditColour::set(m_c.TLWn, EditColour::kWindow);
    m_c.THWn->setReadOnly(true);
    m_c.TLWn->setReadOnly(true);
}

std::optional<ThresholdRequest> SensorPanel::clickThresholdButton(QString* refused) {
    switch (m_editState) {
    case EditState::Idle:
        m_editState = EditState::Editing;
        m_c.TSetBtn->setText(kSetCaption);
        m_c.THWn->setText(withoutSpaces(m_c.THWn->text()));
        m_c.TLWn->setText(withoutSpaces(m_c.TLWn->text()));
        EditColour::set(m_c.THWn, EditColour::kEditing);
        EditColour::set(m_c.TLWn, EditColour::kEditing);
        m_c.THWn->setReadOnly(false);
        m_c.TLWn->setReadOnly(false);
        m_c.THWn->setFocus();
        // Typing replaces the old value instead of running on after it.
        m_c.THWn->selectAll();
        return std::nullopt;
    case EditState::Editing: {
        leaveEditing();
        // The texts become numbers here, once: what does not convert is refused with its reason, nothing is asked.
        QString thWhy;
        QString tlWhy;
        const auto th = ThresholdText::toByte(m_c.THWn->text(), &thWhy);
        const auto tl = ThresholdText::toByte(m_c.TLWn->text(), &tlWhy);
        if (!th || !tl) {
            m_editState = EditState::Idle;
            if (refused)
                *refused = !th ? QStringLiteral("TH %1 %2: nothing written").arg(m_c.THWn->text().trimmed(), thWhy)
                               : QStringLiteral("TL %1 %2: nothing written").arg(m_c.TLWn->text().trimmed(), tlWhy);
            return std::nullopt;
        }
        m_editState = EditState::WritePending;
        m_c.TSetBtn->setEnabled(false);
        ThresholdRequest request;
        request.channel = m_channel;
        request.thresholds = {static_cast<int8_t>(*th), static_cast<int8_t>(*tl)};
        request.basedOn = m_lastSequence;
        return request;
    }
    case EditState::WritePending: // waits for the poll cycle; its button is disabled
        break;
    }
    return std::nullopt;
}

void SensorPanel::thresholdsDone() {
    if (m_editState != EditState::WritePending)
        return;
    m_editState = EditState::Idle;
    m_c.TSetBtn->setEnabled(true);
}

} // namespace es1wr
