// The poll cycle: drives the board through the link and puts what it learns into the window.
#include "pollcycle.h"

#include "crc8.h"
#include "editcolour.h"
#include "linkport.h"
#include "sensortexts.h"
#include "tag.h"
#include "thresholdediting.h"
#include "thresholdtext.h"
#include "typinglimit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// Alarm picture states, held in the "Tag" of a panel's alarm image.
constexpr int kAlarmOffPicture = 0;
constexpr int kAlarmOnPicture = 1;
// Differs from both alarm states, so the first reading after a sensor returns sets a picture
// whichever state it finds.
constexpr int kNoPicture = 2;

} // namespace

PollCycle::PollCycle(LinkPort& port, LinkSettings& settings, const MonitorView& view)
    : m_settings(settings), m_view(view), m_transport(port, settings), m_commands(m_transport) {
    for (const SensorPanel& p : m_view.panel) {
        for (QLineEdit* edit : {p.THWn, p.TLWn}) {
            if (!edit)
                continue;
            edit->setMaxLength(32767);
            // The edit is the validator's parent and deletes it along with itself.
            edit->setValidator(new TypingLimit(edit));
        }
    }
}

// The timer stands still during the cycle, so its interval counts from the end of one cycle to the
// start of the next. Exceptions end here because they must not pass into Qt's event loop, and so
// that the restart below is reached.
void PollCycle::CommTmrTimer() {
    m_view.CommTmr->stop();
    m_running = true;
    try {
        runCycle();
    } catch (const std::exception& e) {
        qWarning("poll cycle: %s", e.what());
    } catch (...) {
        qWarning("poll cycle: unexpected error");
    }
    m_running = false;
    // Polling goes on whatever happened in this cycle.
    m_view.CommTmr->start();
}

// Pair k lies at CommBuf[2k + 1] and CommBuf[2k + 2], as CommBuf[0] is not part of the data. For k
// = 0, the values 8 and 2 give 2 * 16 | 8 = 0x28.
uint8_t PollCycle::dataByte(int k) const {
    // Low nibble first; the first byte of the pair goes in whole, the second as the high nibble.
    return static_cast<uint8_t>((m_transport.CommBuf[2 * k + 2] * 16) | m_transport.CommBuf[2 * k + 1]);
}

void PollCycle::runCycle() {
    LinkSettings& s = m_settings;
    // The link is opened only when the selection differs from the one last applied, not in each
    // cycle.
    if (s.SelPort != s.ActPort || s.SelBaud != s.ActBaud || s.SelMode != s.ActMode) {
        s.ActPort = s.SelPort;
        s.ActBaud = s.SelBaud;
        s.ActMode = s.SelMode;
        m_transport.port().LinkOpen(s.ActPort, s.ActBaud, s.ActMode);
    }
    // Without a selection currentIndex is -1, which is raised to 0 and gives 128; index 3 gives
    // 131.
    s.SlaveName = std::max(0, m_view.NameSel->currentIndex()) + 128;

    m_transport.FlushRx();
    // CommBuf[1] is looked at only after CheckBoard succeeded. Any value but 1 is treated as no
    // board: both sensors are marked absent and their panels emptied.
    if (!m_commands.CheckBoard() || m_transport.CommBuf[1] != 1) {
        m_view.FwTitLb->setEnabled(false);
        m_view.FwrLb->clear();
        m_sensor[0].present = false;
        m_sensor[1].present = false;
        ShowSensor(0);
        ShowSensor(1);
        return;
    }
    if (m_commands.ReadFwRelease()) {
        m_view.FwTitLb->setEnabled(true);
        // Each reply byte as the character 48 + its value (modulo 256): 0..9 give the digits.
        const auto digit = [this](int i) { return QChar::fromLatin1(char(48 + m_transport.CommBuf[i])); };
        // With CommBuf[2] = 1 and CommBuf[1] = 4 the label reads "1.4". If the command fails, the
        // label keeps its former text.
        m_view.FwrLb->setText(QString(digit(2)) + u'.' + digit(1));
    }
    pollChannel(0);
    pollChannel(1);
}

// The commands share CommBuf, so each reply is copied out before the next command is sent. Once a
// step fails, the remaining reads are skipped and the panel keeps what it showed before.
void PollCycle::pollChannel(uint8_t channel) {
    SensorData& d = m_sensor[channel];
    bool step = m_commands.ReadRomCode(channel);
    for (int k = 0; k < 8; ++k)
        d.romCode[k] = dataByte(k);
    // A ROM code of eight zero bytes stands for an empty channel.
    d.present = std::any_of(d.romCode.begin(), d.romCode.end(), [](uint8_t b) { return b != 0; });
    if (!d.present) {
        ShowSensor(channel);
        return;
    }
    // Likewise a ROM code spoilt on the line: the sensor still counts as present, but is not shown.
    if (step && Crc8::of(d.romCode.data(), 7) != d.romCode[7])
        step = false;
    if (step)
        step = m_commands.SkipRom(channel);
    if (step)
        step = m_commands.ReadScratchpad(channel);
    for (int k = 0; k < 9; ++k)
        d.scratchpad[k] = dataByte(k);
    // A scratchpad spoilt on the line is a failed read, never a reading.
    if (step && Crc8::of(d.scratchpad.data(), 8) != d.scratchpad[8])
        step = false;
    if (step)
        step = m_commands.ReadAlarm(channel);
    d.alarm = m_transport.CommBuf[1] == 1;
    if (step)
        ShowSensor(channel);

    // This runs even after a failed read, so a waiting write and the next conversion do not depend
    // on it. It comes after ShowSensor, which leaves the edits alone while the write is still
    // marked as pending.
    writePendingThresholds(channel);
    m_commands.MatchRom(channel, d.romCode);
    m_commands.StartConversion(channel);
}

void PollCycle::writePendingThresholds(uint8_t channel) {
    const SensorPanel& p = m_view.panel[channel];
    if (Tag(p.TSetBtn) != kWritePending)
        return;
    const auto tl = ThresholdText::toByte(p.TLWn->text());
    const auto th = ThresholdText::toByte(p.THWn->text());
    // Both values must parse or neither is written. On the 1-Wire bus a function command needs the
    // device addressed anew, hence SkipRom before the write and again before the copy.
    if (tl && th) {
        m_commands.SkipRom(channel);
        m_commands.WriteThresholds(channel, *tl, *th);
        m_commands.SkipRom(channel);
        m_commands.CopyScratchpad(channel);
    }
    // The request ends even if the text was not valid; with the tag idle again, the next reading
    // shown replaces the edits with the sensor's own values.
    SetTag(p.TSetBtn, kEditIdle);
    p.TSetBtn->setEnabled(true);
}

void PollCycle::ShowSensor(uint8_t channel) {
    const SensorData& d = m_sensor[channel];
    const SensorPanel& p = m_view.panel[channel];
    if (d.present) {
        const QString rom = SensorTexts::romCode(d.romCode);
        const QString temperature = SensorTexts::temperature(d.scratchpad[0], d.scratchpad[1]);
        // In the scratchpad TH comes before TL: byte 2 is TH, byte 3 is TL.
        const QString tl = SensorTexts::threshold(d.scratchpad[3]);
        const QString th = SensorTexts::threshold(d.scratchpad[2]);
        p.RomCdLb->setEnabled(true);
        p.RomCdWn->setText(rom);
        p.TempLb->setEnabled(true);
        p.TempWn->setText(temperature);
        p.AlmLb->setEnabled(true);
        // The picture is set only when the state changes; the tag remembers which one is shown.
        if (d.alarm && Tag(p.AlmImg) != kAlarmOnPicture) {
            p.AlmImg->setPixmap(m_view.AlmOnImg->pixmap());
            SetTag(p.AlmImg, kAlarmOnPicture);
        } else if (!d.alarm && Tag(p.AlmImg) != kAlarmOffPicture) {
            p.AlmImg->setPixmap(m_view.AlmOffImg->pixmap());
            SetTag(p.AlmImg, kAlarmOffPicture);
        }
        // While the user types or a write waits, the edits keep their text.
        if (Tag(p.TSetBtn) == kEditIdle) {
            p.TLLb->setEnabled(true);
            p.TLWn->setText(tl);
            p.THLb->setEnabled(true);
            p.THWn->setText(th);
            p.TSetBtn->setEnabled(true);
        }
        return;
    }
    p.RomCdLb->setEnabled(false);
    p.RomCdWn->clear();
    p.TempLb->setEnabled(false);
    p.TempWn->clear();
    p.AlmLb->setEnabled(false);
    p.AlmImg->setPixmap(m_view.NoAlmImg->pixmap());
    SetTag(p.AlmImg, kNoPicture);
    p.TLLb->setEnabled(false);
    p.THLb->setEnabled(false);
    p.TLWn->clear();
    p.THWn->clear();
    // An edit in progress is dropped with its sensor: colour, read-only state, button text and tag
    // all go back to idle, so a pending write is not carried over to a sensor connected later.
    EditColour::set(p.THWn, EditColour::kWindow);
    EditColour::set(p.TLWn, EditColour::kWindow);
    p.THWn->setReadOnly(true);
    p.TLWn->setReadOnly(true);
    // Qt takes a single & as a shortcut mark, so the doubled one shows as "TH & TL".
    p.TSetBtn->setText(QStringLiteral("Change TH && TL"));
    p.TSetBtn->setEnabled(false);
    SetTag(p.TSetBtn, kEditIdle);
}
