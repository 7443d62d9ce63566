// One sensor's panel of the window: turns readings into the designed texts, pictures and enable states, and
// keeps the panel's threshold editing state.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/sensorreading.h"
#include "monitor/thresholdrequest.h"

#include <QPalette>
#include <QPixmap>

#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace es1wr {

class SensorPanel {
public:
    // The designed controls of one panel.
    struct Controls {
        QLabel* RomCdLb = nullptr;
        QLabel* RomCdWn = nullptr; // static text with a sunken frame
        QLabel* TempLb = nullptr;
        QLabel* TempWn = nullptr; // static text with a sunken frame
        QLabel* AlmLb = nullptr;
        QLabel* AlmImg = nullptr;
        QLabel* THLb = nullptr;
        QLineEdit* THWn = nullptr;
        QLabel* TLLb = nullptr;
        QLineEdit* TLWn = nullptr;
        QPushButton* TSetBtn = nullptr;
        QGroupBox* Grp = nullptr; // the panel's group: its tooltip names the sensor
    };
    // The pictures the alarm image shows: the alarm's on and off pictures, and the empty one of no sensor (also
    // shown while the alarm is not known yet).
    struct Pictures {
        QPixmap alarmOn;
        QPixmap alarmOff;
        QPixmap none;
    };

    enum class EditState { Idle, Editing, WritePending };
    // None: no sensor; NotRead: a sensor whose alarm is not known yet, shown with the empty picture too.
    enum class AlarmPicture { Off, On, None, NotRead };

    SensorPanel(int channel, const Controls& controls, const Pictures& pictures);

    // Shows a reading: the present display, or the absent one, which also abandons any threshold edit.
    void present(const SensorReading& reading);
    // The threshold button's click: the first opens the edits for typing, the second confirms and gives the
    // request for the next poll; while a write is pending the button is disabled and a click does nothing.
    // A confirmed text that is no threshold gives no request: the edits close, and refused says why.
    std::optional<ThresholdRequest> clickThresholdButton(QString* refused = nullptr);
    // The poll cycle has carried out or refused the confirmed change: the edits take the sensor's values again.
    void thresholdsDone();
    // A poll cycle has ended: a reading that no cycle has renewed for a while is marked as stale.
    void cycleFinished(const QDateTime& now);
    bool stale() const { return m_stale; }

    static constexpr int kStaleCycles = 3;
    static constexpr qint64 kStaleSeconds = 5;

    // The sensor the panel shows (none while it shows no sensor) and the name it has; a new name shows at once.
    const std::optional<RomCode>& rom() const { return m_rom; }
    const QString& name() const { return m_name; }
    void setName(const QString& name);

    int channel() const { return m_channel; }
    EditState editState() const { return m_editState; }
    AlarmPicture alarmPicture() const { return m_alarmPicture; }
    const Controls& controls() const { return m_c; }

private:
    void showAbsent();
    void showPresent(const SensorReading& reading);
    // Back to the idle look: the designed caption, the window colour, read-only edits.
    void leaveEditing();
    void setStale(bool stale, const QDateTime& now = {});
    // What a screen reader says of the value boxes: the caption with the value, as a sighted user reads them.
    void nameValues();
    // The group's tooltip and description: the sensor's name, its ROM code, and how to name it.
    void describeSensor();

    int m_channel;
    Controls m_c;
    Pictures m_pictures;
    EditState m_editState = EditState::Idle;
    AlarmPicture m_alarmPicture = AlarmPicture::None;
    quint64 m_lastSequence = 0;
    QDateTime m_lastRead; // of the reading shown; invalid while the panel shows no sensor
    int m_cyclesSinceRead = 0;
    bool m_stale = false;
    QPalette m_freshPalette; // the temperature box's own, while it is greyed
    std::optional<RomCode> m_rom;
    QString m_name;
};

} // namespace es1wr
