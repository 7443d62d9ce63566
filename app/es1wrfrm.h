// The main window: the designed form, the link settings the user picks, and the presentation of the monitor's
// findings.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "app/boardscandialog.h"
#include "app/commandline.h"
#include "app/desktopnotifier.h"
#include "app/historywindow.h"
#include "app/portdevices.h"
#include "app/sensorpanel.h"
#include "app/windowsettings.h"
#include "companions/linecompanions.h"
#include "link/linksettings.h"
#include "monitor/cyclesink.h"
#include "monitor/linemonitor.h"
#include "service/attachedline.h"
#include "service/lineservice.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <map>
#include <memory>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QStatusBar;

namespace Ui {
class TEs1WrFrm;
}

namespace es1wr {

class ElidingLabel;
class LinkPort;

class TEs1WrFrm : public QWidget, private CycleSink {
    Q_OBJECT
public:
    // port must outlive the window. FormCreate has run when the constructor returns: the link is open and
    // the monitor polls. The settings are those of the last run, with the command line's options over them.
    explicit TEs1WrFrm(LinkPort& port, const StartOptions& options = {}, QWidget* parent = nullptr);
    ~TEs1WrFrm() override;

    // An end asked from outside (SIGTERM, SIGINT, SIGHUP): as Exit, and the window closes as from its frame.
    void endProgram();

    // What the selectors show; the monitor applies it at the start of its next cycle.
    const LinkSettings& settings() const { return m_selected; }
    LineMonitor& monitor() { return m_monitor; }
    // What a cycle found, shown on this thread in the designed order: the release, channel 1's values and what
    // became of its threshold write, then channel 2's.
    void showCycle(const es1wr::CycleResult& result);
    const SensorPanel& panel(int channel) const { return *m_panels[static_cast<size_t>(channel)]; }
    QStatusBar* statusBar() const { return m_statusBar; }
    // The status line's steady text: the device of the port in use and the link's state, or who holds the line
    // for the window.
    QString statusText() const;
    // Whether the window takes its board's cycles from another program of ours that holds the line (it polls
    // nothing itself then); the status line says whom.
    bool attached() const { return m_attached != nullptr; }
    const PortDevices& portDevices() const { return m_devices; }
    // Assigns a device to port 1..4 (empty: the default), remembers it and hands it to the library.
    void assignDevice(int port, const QString& device);
    // The dialog that picks the device of port 1..4; true when the user took a device.
    bool chooseDevice(int port);

    // Finds the boards of the bus through the monitor (Ctrl+F, or the Communication setting group's context menu):
    // the dialog already open is raised; choosing a board selects its address as the list would. Master-slave only.
    BoardScanDialog* findBoards();
    QAction* findBoardsAction() const { return m_findBoards; }

    // The history: what the window records into (unless --no-history), and the chart of a channel (0 or 1), opened
    // from a sensor panel's context menu or Ctrl+H; the one already open is raised.
    const HistoryRecorder& recorder() const { return m_companions.recorder(); }
    QString historyPath() const;
    HistoryWindow* showHistory(int channel);
    // The status line's second part: empty while recording, else why not.
    QString historyText() const;
    // What tells the desktop of alarms and sensors gone; its toggle is in the panels' context menus.
    DesktopNotifier& notifier() { return m_notifier; }

    // The names of sensors and boards: from the names files, read again when they change.
    NamesSource& names() { return *m_companions.names(); }
    // Names the sensor the panel of the channel (0 or 1) shows, in the user's names file (an empty name takes its
    // name out); the panel, the status line and the history window show it at once. False and why when it cannot.
    bool nameSensor(int channel, const QString& name, QString* why = nullptr);
    // Puts the ROM code of the channel's sensor on the clipboard ("Copy ROM code" of the panel's context menu) as
    // es1wr-cli writes it and the names file takes it (10-000801523ba2); the panel keeps its designed bytes.
    bool copyRomCode(int channel);
    // Asks the user for the name of the channel's sensor ("Name this sensor…" of the panel's context menu).
    void askSensorName(int channel);

signals:
    // A cycle's findings are on the form.
    void cycleShown(const es1wr::CycleResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // The handlers the form's controls are wired to.
    void FormCreate();
    void ComSelClick();
    void BaudSelClick();
    void ExitBtnClick();
    void ComunSelClick();
    void TSet1BtnClick();
    void TSet2BtnClick();

private:
    void setUpForm();
    QButtonGroup* bindRadioGroup(QGroupBox* box);
    void select(const LinkSettings& settings);
    void thresholdButtonClick(int channel);
    // Lets a running cycle finish and shows what it found, before the program ends.
    void finishPolling();

    void showBoardStatus(const BoardStatus& status);
    void showReading(const SensorReading& reading);
    void showThresholdResult(const ThresholdResult& result);
    void showLinkStatus(const LinkStatus& status);
    void updateStatusLine();
    void showCycleTime(qint64 microseconds);
    void updatePortTips();
    // The names files and the history as the options and the settings name them.
    LineCompanions::Options companionsOptions() const;
    void startRecording();
    void updateHistoryLine();
    // The board the panels show (before the first cycle: the one selected).
    BoardId shownBoard() const;
    // A line in use: attached to the program of ours that holds it, when one serves it (a socket that did not lead
    // to a holder is not tried again until it changes). False when none does.
    bool attachTo(const LinkStatus& status);
    // Serves the line while the window holds it (up, not attached), on the socket of its device; stops otherwise.
    void serve(const LinkStatus& status);
    // Looks for a holder of the line in use (the line's check, about once a second while the line is in use).
    void lookForHolder();
    // Ends the attachment; the monitor stays as it is.
    void detach();
    // Opens the line as at the start, or attaches to its holder; a line still locked by a holder that went is tried
    // again a few times before the monitor polls (and retries) on its own.
    void openOrAttach();
    void attachmentEnded(const QString& why, bool reached, const QStringList& sockets);
    // The monitor's results and the line's events, on its thread: queued to this one.
    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;
    void sensorEvents(const std::vector<SensorEvent>& events) override;

    std::unique_ptr<Ui::TEs1WrFrm> m_ui;
    LineMonitor m_monitor;
    LinkSettings m_selected;
    LinkSettings m_remembered; // for the next start: the last run's, with what the user changed in this one
    bool m_started = false;    // FormCreate has set the selectors
    QButtonGroup* m_comSelItems = nullptr;
    QButtonGroup* m_baudSelItems = nullptr;
    QButtonGroup* m_comunSelItems = nullptr;
    std::array<std::unique_ptr<SensorPanel>, 2> m_panels;
    StartOptions m_options;
    WindowSettings m_kept;
    PortDevices m_devices;
    QStatusBar* m_statusBar = nullptr;
    ElidingLabel* m_statusLine = nullptr;
    int m_statusHeight = 0;
    std::optional<LinkStatus> m_linkStatus;
    std::optional<BoardStatus> m_boardStatus;
    std::optional<BoardId> m_shownBoard;
    QString m_shownBoardName;
    // The cycle time the status line shows: renewed when it moves by a fifth or every 2 s, not at every cycle, so
    // that the line is not laid out and drawn again ten times a second for a jitter of a millisecond.
    qint64 m_cycleMicroseconds = 0;
    QElapsedTimer m_cycleShownAge;
    // The names, the history and the events of the line: the monitor's sink, this form and the notifier theirs.
    LineCompanions m_companions;
    ElidingLabel* m_historyLine = nullptr;
    std::array<QPointer<HistoryWindow>, 2> m_historyWindows;
    DesktopNotifier m_notifier;
    QAction* m_findBoards = nullptr;
    QPointer<BoardScanDialog> m_scanDialog;
    // The line another program of ours holds: while attached, its cycles of the window's board come through the
    // companions as the monitor's do, and the monitor is stopped.
    enum class AttachState { Attaching, Attached, Refused };
    // While the window holds its line, it serves it to the other programs of ours that would open it.
    std::unique_ptr<LineService> m_service;
    QString m_servedDevice;
    std::unique_ptr<AttachedLine> m_attached;
    quint64 m_attachments = 0; // the attachment signals come from: an earlier one's are late news
    AttachState m_attachState = AttachState::Attaching;
    QString m_holder;                           // "es1wr-cli watch (pid 4242)"
    QString m_refusal;                          // why the holder's line is not the window's, and what to choose
    std::map<QString, QDateTime> m_unreachable; // sockets that led to no holder, and when they were made
    QTimer m_lookForHolder;
    QTimer m_retake;
    int m_retakeTries = 0;
};

} // namespace es1wr
