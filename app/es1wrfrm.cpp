// The main window: the designed form, the link settings the user picks, and the presentation of the monitor's
// findings.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"

#include "app/elidinglabel.h"
#include "app/formstyle.h"
#include "app/formtexts.h"
#include "app/portdialog.h"
#include "link/linkport.h"
#include "monitor/linktexts.h"
#include "monitor/monitorlog.h"
#include "monitor/sensortexts.h"
#include "service/socketpath.h"
#include "ui_es1wrfrm.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>

#include <cstdlib>

namespace {

constexpr int kFontHeight = 11;        // pixels, every text of the window
constexpr int kDisplayFontHeight = 24; // pixels, the two temperature displays
constexpr int kFirstSlaveName = 128;
constexpr int kLastSlaveName = 255;
constexpr int kMessageMs = 10000; // how long the status line tells of a refused threshold
const QSize kFormSize{596, 440};  // the designed form; the status line goes under it
// A line in use: how often the window looks for a program of ours that serves it.
constexpr std::chrono::milliseconds kLookForHolderEvery{1000};
// A holder that went: how often, and how many times, the line is tried before the monitor retries on its own
// (the lock of a holder that was killed goes with its last descriptor, a moment after its socket).
constexpr std::chrono::milliseconds kRetakeEvery{250};
constexpr int kRetakeTries = 8;

// The designed face where it exists; otherwise a plain sans-serif whose widths keep every caption
// inside the size the form gives it.
const QStringList kFontFamilies{"MS Sans Serif", "DejaVu Sans Condensed", "Liberation Sans"};

} // namespace

// The pictures live in this static library: register them before the form asks for them.
// (Outside any namespace, as the resource macro requires.)
static void initPictures() {
    Q_INIT_RESOURCE(es1wr);
}

namespace es1wr {

TEs1WrFrm::TEs1WrFrm(LinkPort& port, const StartOptions& options, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TEs1WrFrm>()), m_monitor(port), m_options(options),
      m_companions(companionsOptions()) {
    setUpForm();
    move(m_kept.position());

    // A selector's handler runs when another item becomes selected, by mouse, keyboard or program.
    const auto onSelected = [this](QButtonGroup* group, void (TEs1WrFrm::*handler)()) {
        connect(group, &QButtonGroup::idToggled, this, [this, handler](int, bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    onSelected(m_comSelItems, &TEs1WrFrm::ComSelClick);
    onSelected(m_baudSelItems, &TEs1WrFrm::BaudSelClick);
    onSelected(m_comunSelItems, &TEs1WrFrm::ComunSelClick);
    connect(m_ui->NameSel, &QComboBox::currentIndexChanged, this, [this](int index) {
        LinkSettings s = m_selected;
        s.slaveAddress = std::max(0, index) + kFirstSlaveName;
        select(s);
    });

    connect(m_ui->ExitBtn, &QPushButton::clicked, this, &TEs1WrFrm::ExitBtnClick);
    connect(m_ui->TSet1Btn, &QPushButton::clicked, this, &TEs1WrFrm::TSet1BtnClick);
    connect(m_ui->TSet2Btn, &QPushButton::clicked, this, &TEs1WrFrm::TSet2BtnClick);

    // The history is written on the monitor's side, never through this thread; the form gets each cycle queued.
    m_companions.addSink(this);
    m_companions.attach(m_monitor);
    LineService::Options serving;
    serving.program = QStringLiteral("es1wr");
    serving.period = LineMonitor::kCommInterval;
    m_service = std::make_unique<LineService>(m_monitor, serving);
    m_monitor.addSink(m_service.get()); // every cycle of the line, for the programs attached
    m_companions.addSink(&m_service->eventSink());
    connect(&m_monitor, &LineMonitor::linkStatusChanged, this, &TEs1WrFrm::showLinkStatus);
    m_lookForHolder.setSingleShot(true);
    connect(&m_lookForHolder, &QTimer::timeout, this, &TEs1WrFrm::lookForHolder);
    m_retake.setSingleShot(true);
    connect(&m_retake, &QTimer::timeout, this, &TEs1WrFrm::openOrAttach);

    // The boards of a bus: from the Communication setting group's context menu (the address list's), or Ctrl+F.
    m_findBoards = new QAction(QStringLiteral("Find boards on the bus…"), this);
    m_findBoards->setObjectName(QStringLiteral("FindBoards"));
    m_findBoards->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_findBoards->setEnabled(false); // master-slave only: ComunSelClick decides
    addAction(m_findBoards);
    connect(m_findBoards, &QAction::triggered, this, &TEs1WrFrm::findBoards);
    m_ui->GroupBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->GroupBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(m_findBoards);
        menu.exec(m_ui->GroupBox1->mapToGlobal(at));
    });

    // Another device for a COM port: from the Serial Port group's context menu, or Ctrl+D for the selected port.
    m_ui->ComSel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->ComSel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        for (int n = 1; n <= 4; ++n)
            menu.addAction(QStringLiteral("Device of COM%1 (%2)…").arg(n).arg(m_devices.device(n)), this,
                           [this, n] { chooseDevice(n); });
        menu.addSeparator();
        menu.addAction(m_findBoards);
        menu.exec(m_ui->ComSel->mapToGlobal(at));
    });
    auto* deviceShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(deviceShortcut, &QShortcut::activated, this, [this] { chooseDevice(m_selected.port); });

    // A sensor's history: from its panel's context menu, or Ctrl+H for the panel that has the keyboard focus.
    const QKeySequence historyKey(Qt::CTRL | Qt::Key_H);
    for (int channel = 0; channel < 2; ++channel) {
        QGroupBox* group = channel == 0 ? m_ui->Sens1Grp : m_ui->Sens2Grp;
        group->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(
            group, &QWidget::customContextMenuRequested, this, [this, group, channel, historyKey](const QPoint& at) {
                QMenu menu(this);
                QAction* history =
                    menu.addAction(QStringLiteral("History…"), this, [this, channel] { showHistory(channel); });
                history->setShortcut(historyKey);
                menu.addAction(m_notifier.toggle());
                QAction* name = menu.addAction(QStringLiteral("Name this sensor…"), this,
                                               [this, channel] { askSensorName(channel); });
                name->setEnabled(panel(channel).rom().has_value());
                QAction* copy =
                    menu.addAction(QStringLiteral("Copy ROM code"), this, [this, channel] { copyRomCode(channel); });
                copy->setEnabled(panel(channel).rom().has_value());
                menu.exec(group->mapToGlobal(at));
            });
    }
    auto* historyShortcut = new QShortcut(historyKey, this);
    connect(historyShortcut, &QShortcut::activated, this, [this] {
        const QWidget* focus = focusWidget();
        showHistory(focus && m_ui->Sens2Grp->isAncestorOf(focus) ? 1 : 0);
    });
    connect(&m_companions.recorder(), &HistoryRecorder::failed, this, &TEs1WrFrm::updateHistoryLine,
            Qt::QueuedConnection);
    connect(&m_companions.recorder(), &HistoryRecorder::heldUp, this, &TEs1WrFrm::updateHistoryLine,
            Qt::QueuedConnection);
    // Desktop notifications of alarms and sensors gone: on unless the user turned them off.
    m_notifier.setEnabled(m_kept.desktopNotifications());
    connect(&m_notifier, &DesktopNotifier::enabledChanged, this,
            [this](bool on) { m_kept.setDesktopNotifications(on); });

    FormCreate();
}

TEs1WrFrm::~TEs1WrFrm() {
    delete m_scanDialog.data(); // its scan is the monitor's: it goes first
    detach();
    m_service->stop();
    m_monitor.stop();
    m_monitor.removeSink(m_service.get());
    m_companions.removeSink(&m_service->eventSink());
    for (auto& window : m_historyWindows)
        delete window.data();
    m_companions.stopHistory(); // what the last cycles found is written before the program ends
}

void TEs1WrFrm::setUpForm() {
    initPictures();
    m_ui->setupUi(this);

    // The form file stores point sizes only; the designed heights are pixels.
    QFont face = font();
    face.setFamilies(kFontFamilies);
    face.setStyleHint(QFont::SansSerif);
    face.setPixelSize(kFontHeight);
    setFont(face);
    for (QLabel* display : {m_ui->Temp1Wn, m_ui->Temp2Wn}) {
        QFont big = display->font();
        big.setPixelSize(kDisplayFontHeight);
        display->setFont(big);
    }

    // Fixed captions take the size of their text, from the place the form gives them.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->property("autoSize").toBool())
            label->adjustSize();
    }

    for (int name = kFirstSlaveName; name <= kLastSlaveName; ++name)
        m_ui->NameSel->addItem(QString::number(name));
    m_ui->NameSel->setCurrentIndex(-1); // FormCreate picks the first address

    auto* formStyle = new FormStyle;
    formStyle->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->setStyle(formStyle); // a widget's style does not pass to its children
    m_ui->NameSel->setStyle(formStyle);

    m_comSelItems = bindRadioGroup(m_ui->ComSel);
    m_baudSelItems = bindRadioGroup(m_ui->BaudSel);
    m_comunSelItems = bindRadioGroup(m_ui->ComunSel);

    // A screen reader names a group by its own title, not by the frame around it.
    m_ui->ComSel->setAccessibleName(QStringLiteral("Serial Port"));
    m_ui->BaudSel->setAccessibleName(QStringLiteral("Baud Rate"));
    m_ui->ComunSel->setAccessibleName(QStringLiteral("Communication"));
    m_ui->GroupBox1->setAccessibleName(QStringLiteral("Communication setting"));
    m_ui->Sens1Grp->setAccessibleName(m_ui->Sens1Grp->title().trimmed());
    m_ui->Sens2Grp->setAccessibleName(m_ui->Sens2Grp->title().trimmed());
    m_ui->NameSel->setAccessibleName(QStringLiteral("Name (slave address)"));
    m_ui->NameLb->setBuddy(m_ui->NameSel);
    m_ui->NameSel->setToolTip(QStringLiteral("Ctrl+F or the context menu finds the boards on the bus"));

    // The status line under the designed form: the window grows by its height, the form stays as it is.
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_statusBar->setSizeGripEnabled(false);
    // The lines under the form keep to its width: a long device path or name is cut with "…", in full in the
    // tooltip.
    m_statusLine = new ElidingLabel(m_statusBar);
    m_statusLine->setObjectName(QStringLiteral("StatusLine"));
    m_statusBar->addWidget(m_statusLine, 1);
    m_historyLine = new ElidingLabel(m_statusBar);
    m_historyLine->setObjectName(QStringLiteral("HistoryLine"));
    m_statusBar->addPermanentWidget(m_historyLine);
    m_historyLine->hide();
    m_statusLine->setFullText(QStringLiteral(" "));
    m_statusBar->ensurePolished();
    m_statusHeight = m_statusBar->sizeHint().height();
    resize(kFormSize.width(), kFormSize.height() + m_statusHeight);
    m_statusBar->setGeometry(0, kFormSize.height(), kFormSize.width(), m_statusHeight);

    const SensorPanel::Pictures pictures{m_ui->AlmOnImg->pixmap(), m_ui->AlmOffImg->pixmap(), m_ui->NoAlmImg->pixmap()};
    m_panels[0] = std::make_unique<SensorPanel>(
        0,
        SensorPanel::Controls{m_ui->RomCd1Lb, m_ui->RomCd1Wn, m_ui->Temp1Lb, m_ui->Temp1Wn, m_ui->Alm1Lb, m_ui->Alm1Img,
                              m_ui->TH1Lb, m_ui->TH1Wn, m_ui->TL1Lb, m_ui->TL1Wn, m_ui->TSet1Btn, m_ui->Sens1Grp},
        pictures);
    m_panels[1] = std::make_unique<SensorPanel>(
        1,
        SensorPanel::Controls{m_ui->RomCd2Lb, m_ui->RomCd2Wn, m_ui->Temp2Lb, m_ui->Temp2Wn, m_ui->Alm2Lb, m_ui->Alm2Img,
                              m_ui->TH2Lb, m_ui->TH2Wn, m_ui->TL2Lb, m_ui->TL2Wn, m_ui->TSet2Btn, m_ui->Sens2Grp},
        pictures);
}

// The radio buttons of a radio group, as one exclusive group whose ids are the item indices.
QButtonGroup* TEs1WrFrm::bindRadioGroup(QGroupBox* box) {
    auto* group = new QButtonGroup(box);
    group->setObjectName(box->objectName() + "Items");
    // The group is one tab stop, at its selected item; the arrow keys move between the items.
    const auto tabStopIfSelected = [](QAbstractButton* item, bool selected) {
        item->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
    };
    int index = 0;
    for (QRadioButton* item : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        group->addButton(item, index++);
        tabStopIfSelected(item, item->isChecked());
    }
    connect(group, &QButtonGroup::buttonToggled, group, tabStopIfSelected);
    return group;
}

void TEs1WrFrm::FormCreate() {
    // The first run starts as designed: COM1, 19200 baud, point to point, the first address. The command line's
    // options hold for this run only: what is remembered changes only where the user changes it in the window.
    m_remembered = m_kept.link();
    const LinkSettings start = m_options.over(m_remembered);

    for (int port = 1; port <= 4; ++port) {
        // Before a device is handed for the port, the library says whether the user's LNKIO_COMn names one.
        if (const LinkStatus s = m_monitor.portStatus(port); s.deviceSource == LinkStatus::DeviceSource::Environment)
            m_devices.setUserDevice(port, s.device);
        m_devices.assign(port, m_kept.device(port));
        if (!m_options.devices[static_cast<size_t>(port - 1)].isEmpty())
            m_devices.override(port, m_options.devices[static_cast<size_t>(port - 1)]);
        m_monitor.setPortDevice(port, m_devices.libraryDevice(port));
    }

    // The selectors show the start settings; their handlers record them.
    m_comSelItems->button(start.port - 1)->setChecked(true);
    m_baudSelItems->button(code(start.baud) - 1)->setChecked(true);
    m_comunSelItems->button(code(start.mode))->setChecked(true);
    ComunSelClick();
    m_selected = start;
    m_monitor.setSettings(m_selected);
    m_monitor.openLink();
    m_ui->DrRelLb->setText(FormTexts::libraryRelease(m_monitor.libraryRelease()));
    m_ui->DrRelLb->setAccessibleName(QStringLiteral("Library release ") + m_ui->DrRelLb->text());
    m_ui->FwrLb->setAccessibleName(QStringLiteral("Firmware release none"));
    m_ui->NameSel->setCurrentIndex(start.slaveAddress - kFirstSlaveName);
    updatePortTips();
    updateStatusLine();
    startRecording();
    m_monitor.start();
    m_started = true;
}

void TEs1WrFrm::lookForHolder() {
    if (m_attached || !m_started)
        return;
    const LinkStatus status = m_monitor.portStatus(m_selected.port);
    if (status.code != LinkStatus::Code::InUse)
        return;
    if (!attachTo(status))
        m_lookForHolder.start(kLookForHolderEvery);
}

bool TEs1WrFrm::attachTo(const LinkStatus& status) {
    if (status.code != LinkStatus::Code::InUse)
        return false;
    QStringList sockets;
    for (const QString& path : SocketPath().servedAt(status.device)) {
        const auto it = m_unreachable.find(path);
        if (it == m_unreachable.end() || it->second != QFileInfo(path).lastModified())
            sockets << path;
    }
    if (sockets.isEmpty())
        return false;
    // The monitor holds nothing while attached: it would only try the line again and again.
    m_monitor.stop();
    AttachedLine::Setup setup;
    setup.sockets = sockets;
    setup.device = status.device;
    setup.settings = m_selected;
    setup.pause = LineMonitor::kCommInterval;
    setup.client = QStringLiteral("es1wr");
    for (int mode = 0; mode < 3; ++mode)
        setup.modeNames[static_cast<size_t>(mode)] = m_comunSelItems->button(mode)->text();
    m_attached = std::make_unique<AttachedLine>(setup, m_companions, m_companions.names());
    const quint64 attachment = ++m_attachments;
    const auto current = [this, attachment] { return attachment == m_attachments; };
    connect(m_attached.get(), &AttachedLine::attached, this, [this, current](const QString& holder) {
        if (!current())
            return;
        m_attachState = AttachState::Attached;
        m_holder = holder;
        m_retakeTries = 0;
        updateStatusLine();
    });
    connect(m_attached.get(), &AttachedLine::mismatched, this, [this, current](const QString& why) {
        if (!current())
            return;
        m_attachState = AttachState::Refused;
        m_refusal = why;
        m_retakeTries = 0;
        updateStatusLine();
    });
    connect(m_attached.get(), &AttachedLine::writeRefused, this, [this, current](int channel, const QString& why) {
        if (current())
            showThresholdResult(ThresholdResult{channel, ThresholdResult::Outcome::Refused, why});
    });
    connect(m_attached.get(), &AttachedLine::ended, this, [this, current, sockets](const QString& why, bool reached) {
        if (current())
            attachmentEnded(why, reached, sockets);
    });
    m_attachState = AttachState::Attaching;
    m_holder.clear();
    m_refusal.clear();
    m_boardStatus.reset(); // what the window's own cycles said of the board is not the holder's
    m_lookForHolder.stop();
    m_retake.stop();
    m_findBoards->setEnabled(false); // a scan is the monitor's, which polls nothing now
    m_attached->start();
    updateStatusLine();
    return true;
}

void TEs1WrFrm::detach() {
    if (!m_attached)
        return;
    ++m_attachments;
    m_attached.reset();
    m_findBoards->setEnabled(m_selected.masterSlave());
}

void TEs1WrFrm::attachmentEnded(const QString& why, bool reached, const QStringList& sockets) {
    const QString holder = m_holder.isEmpty() ? QStringLiteral("the program that held the line") : m_holder;
    detach();
    if (reached) {
        qCWarning(lcMonitor).noquote()
            << QStringLiteral("%1, which held the line, went (%2): opening the line").arg(holder, why);
        m_retakeTries = 0;
        openOrAttach();
        return;
    }
    // Sockets left behind by a holder that was killed: not tried again until a holder makes them anew.
    for (const QString& path : sockets)
        m_unreachable[path] = QFileInfo(path).lastModified();
    qCInfo(lcMonitor).noquote() << QStringLiteral("cannot attach: ") + why;
    m_retake.start(kRetakeEvery);
}

void TEs1WrFrm::openOrAttach() {
    if (m_attached)
        return;
    m_monitor.openLink();
    const LinkStatus status = m_monitor.portStatus(m_selected.port);
    if (status.up()) {
        m_retakeTries = 0;
        m_monitor.start();
        updateStatusLine();
        return;
    }
    if (attachTo(status))
        return;
    if (status.code == LinkStatus::Code::InUse && ++m_retakeTries < kRetakeTries) {
        m_retake.start(kRetakeEvery);
        return;
    }
    // The monitor tries the line again by itself and says why it does not open; a holder of ours that serves it
    // later is looked for meanwhile.
    m_retakeTries = 0;
    m_monitor.start();
    if (status.code == LinkStatus::Code::InUse)
        m_lookForHolder.start(kLookForHolderEvery);
    updateStatusLine();
}

QString TEs1WrFrm::historyPath() const {
    return m_options.history.isEmpty() ? HistoryStore::defaultPath() : m_options.history;
}

LineCompanions::Options TEs1WrFrm::companionsOptions() const {
    LineCompanions::Options companions;
    if (!m_options.names.isEmpty())
        companions.names = QStringList{m_options.names};
    if (!m_options.noHistory)
        companions.history = historyPath();
    // How long the history keeps rows: history/keepDays of the settings file (0: for ever), a year by default.
    companions.historyKeepDays = m_kept.historyKeepDays();
    return companions;
}

void TEs1WrFrm::startRecording() {
    if (m_options.noHistory)
        return;
    // A file that is not a store of ours (or is in use) is left alone: the window polls on without recording.
    const HistoryStore::Status status = m_companions.startHistory();
    if (!status.ok())
        qCWarning(lcMonitor).noquote() << QStringLiteral("not recording: ") + status.text;
    updateHistoryLine();
}

QString TEs1WrFrm::historyText() const {
    if (m_options.noHistory)
        return {};
    const HistoryStore::Status status = recorder().status();
    if (status.ok())
        return {};
    // Recording but held up: another program locks the store for the moment, and the rows wait.
    return (recorder().recording() ? QStringLiteral("History waits: ") : QStringLiteral("Not recording: ")) +
           status.text;
}

void TEs1WrFrm::updateHistoryLine() {
    const QString text = historyText();
    m_historyLine->setFullText(text);
    m_historyLine->setVisible(!text.isEmpty());
}

BoardId TEs1WrFrm::shownBoard() const {
    return m_shownBoard ? *m_shownBoard : BoardId::of(m_selected, m_monitor.portStatus(m_selected.port).device);
}

HistoryWindow* TEs1WrFrm::showHistory(int channel) {
    if (channel != 0 && channel != 1)
        return nullptr;
    QPointer<HistoryWindow>& window = m_historyWindows[static_cast<size_t>(channel)];
    if (!window) {
        window = new HistoryWindow(historyPath(), BoardKey::of(shownBoard()), channel);
        window->setWindowIcon(windowIcon());
    }
    window->setNames(m_companions.names());
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool TEs1WrFrm::nameSensor(int channel, const QString& name, QString* why) {
    QString refused;
    const auto& rom = channel == 0 || channel == 1 ? panel(channel).rom() : std::nullopt;
    if (!rom)
        refused = QStringLiteral("no sensor on channel %1 to name").arg(channel + 1);
    else if (!names().nameSensor(*rom, name, &refused))
        qCWarning(lcMonitor).noquote() << QStringLiteral("cannot name sensor %1: %2").arg(rom->name(), refused);
    if (!refused.isEmpty()) {
        if (why)
            *why = refused;
        return false;
    }
    // The name the files give now (a name taken out of the user's file may still come from the system's).
    m_panels[static_cast<size_t>(channel)]->setName(names().current()->sensor(*rom));
    for (auto& window : m_historyWindows)
        if (window)
            window->setNames(m_companions.names());
    updateStatusLine();
    return true;
}

bool TEs1WrFrm::copyRomCode(int channel) {
    const auto& rom = channel == 0 || channel == 1 ? panel(channel).rom() : std::nullopt;
    if (!rom)
        return false;
    QGuiApplication::clipboard()->setText(rom->name());
    return true;
}

void TEs1WrFrm::askSensorName(int channel) {
    const auto& rom = panel(channel).rom();
    if (!rom)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, QStringLiteral("Name this sensor"),
        QStringLiteral("Name of sensor %1 (ROM code %2), up to %3 characters; empty: no name.\nIt goes into %4 and "
                       "follows the sensor wherever it is plugged in.")
            .arg(channel + 1)
            .arg(rom->name())
            .arg(SensorNames::kLongestName)
            .arg(names().writablePath()),
        QLineEdit::Normal, panel(channel).name(), &ok);
    if (!ok)
        return;
    QString why;
    if (!nameSensor(channel, name.trimmed(), &why))
        QMessageBox::warning(this, QStringLiteral("Name this sensor"),
                             QStringLiteral("The name was not written: %1").arg(why));
}

void TEs1WrFrm::select(const LinkSettings& settings) {
    if (m_started && settings != m_selected) {
        // Only the setting the user changed: the others stay as the last run left them, whatever this run
        // was started with.
        if (settings.port != m_selected.port)
            m_remembered.port = settings.port;
        if (settings.baud != m_selected.baud)
            m_remembered.baud = settings.baud;
        if (settings.mode != m_selected.mode)
            m_remembered.mode = settings.mode;
        if (settings.slaveAddress != m_selected.slaveAddress)
            m_remembered.slaveAddress = settings.slaveAddress;
        m_kept.setLink(m_remembered);
    }
    m_selected = settings;
    m_monitor.setSettings(settings);
    // Attached, another line (or board) is opened or attached to again, as the window opens its line at the start.
    if (m_attached) {
        detach();
        m_retakeTries = 0;
        openOrAttach();
    }
    updateStatusLine();
}

void TEs1WrFrm::assignDevice(int port, const QString& device) {
    if (port < 1 || port > 4)
        return;
    m_devices.assign(port, device);
    m_kept.setDevice(port, device);
    m_monitor.setPortDevice(port, m_devices.libraryDevice(port));
    if (m_attached && port == m_selected.port) {
        detach();
        m_retakeTries = 0;
        openOrAttach();
    }
    qCInfo(lcMonitor).noquote() << LinkTexts::port(port, m_devices.device(port))
                                << (m_devices.fromEnvironment(port)
                                        ? QStringLiteral("(LNKIO_COM%1 in the environment wins)").arg(port)
                                        : QString());
    updatePortTips();
    updateStatusLine();
}

bool TEs1WrFrm::chooseDevice(int port) {
    const QString environment = m_devices.fromEnvironment(port) ? m_devices.device(port) : QString();
    PortDialog dialog(port, m_devices.assigned(port), environment, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    assignDevice(port, dialog.device());
    return true;
}

void TEs1WrFrm::updatePortTips() {
    for (int port = 1; port <= 4; ++port) {
        QString tip = LinkTexts::port(port, m_devices.device(port));
        if (m_devices.fromEnvironment(port))
            tip += QStringLiteral(" (set by LNKIO_COM%1)").arg(port);
        tip += QStringLiteral("\nCtrl+D or the context menu chooses another device");
        m_comSelItems->button(port - 1)->setToolTip(tip);
    }
}

void TEs1WrFrm::showLinkStatus(const LinkStatus& status) {
    m_linkStatus = status;
    if (status.port == m_selected.port)
        serve(status);
    // In use: perhaps by a program of ours that serves it. Looked for once the event loop runs, not in the middle
    // of opening the line.
    if (status.code == LinkStatus::Code::InUse && status.port == m_selected.port && !m_attached)
        m_lookForHolder.start(0);
    updateStatusLine();
}

void TEs1WrFrm::serve(const LinkStatus& status) {
    const QString device = status.up() && !m_attached ? status.device : QString();
    if (device == m_servedDevice)
        return;
    m_service->stop();
    m_servedDevice.clear();
    if (device.isEmpty())
        return;
    QString why;
    if (m_service->start(device, &why))
        m_servedDevice = device;
    else
        qCInfo(lcMonitor).noquote() << QStringLiteral("the line is not served to other programs: ") + why;
}

QString TEs1WrFrm::statusText() const {
    // The port the last cycle used, with the device the library resolved; before that, the chosen one.
    const int32_t port = m_boardStatus ? m_boardStatus->link.port : m_selected.port;
    QString device = m_devices.device(port);
    if (m_linkStatus && m_linkStatus->port == port && !m_linkStatus->device.isEmpty())
        device = m_linkStatus->device;
    const QString where = LinkTexts::port(port, device);
    // Who holds the line for the window, where it is not the window itself.
    QString held;
    if (m_attached) {
        switch (m_attachState) {
        case AttachState::Attaching:
            return where + QStringLiteral(": in use by another program of ours: attaching to it");
        case AttachState::Refused:
            return where + QStringLiteral(": ") + m_refusal;
        case AttachState::Attached:
            held = QStringLiteral("attached to ") + m_holder;
            break;
        }
    } else if (m_linkStatus && m_linkStatus->port == port) {
        const QString problem = LinkTexts::problem(*m_linkStatus);
        if (!problem.isEmpty())
            return where + QStringLiteral(": ") + problem;
    }
    if (!m_boardStatus)
        return held.isEmpty() ? where : where + QStringLiteral(": ") + held;
    const QString lead = where + QStringLiteral(": ") + (held.isEmpty() ? QString() : held + QStringLiteral(", "));
    if (!m_boardStatus->answering) {
        const LinkSettings& l = m_boardStatus->link;
        return lead + QStringLiteral("board does not answer") +
               (l.masterSlave() ? QStringLiteral(" at address %1").arg(l.slaveAddress) : QString());
    }
    // The names the user gave the board and its sensors; none: the same line as ever.
    QStringList sensors;
    for (int channel = 0; channel < 2; ++channel)
        if (panel(channel).rom() && !panel(channel).name().isEmpty())
            sensors << QStringLiteral("%1 on channel %2").arg(panel(channel).name(), QString::number(channel + 1));
    return lead + QStringLiteral("polling") + (m_shownBoardName.isEmpty() ? QString() : u' ' + m_shownBoardName) +
           QStringLiteral(", %1 ms a cycle").arg((m_cycleMicroseconds + 500) / 1000) +
           (sensors.isEmpty() ? QString() : QStringLiteral("; ") + sensors.join(QStringLiteral(", ")));
}

void TEs1WrFrm::showCycleTime(qint64 microseconds) {
    constexpr qint64 kRenewAfterMs = 2000;
    const qint64 shown = m_cycleMicroseconds;
    const bool moved = shown == 0 || std::abs(microseconds - shown) * 5 > shown;
    if (moved || !m_cycleShownAge.isValid() || m_cycleShownAge.elapsed() >= kRenewAfterMs) {
        m_cycleMicroseconds = microseconds;
        m_cycleShownAge.start();
    }
}

void TEs1WrFrm::updateStatusLine() {
    const QString text = statusText();
    m_statusLine->setFullText(text);
}

void TEs1WrFrm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_statusBar->setGeometry(0, std::max(kFormSize.height(), height() - m_statusHeight), width(), m_statusHeight);
}

// The selectors only record the choice; the next poll cycle re-opens the link when it differs.
void TEs1WrFrm::ComSelClick() {
    LinkSettings s = m_selected;
    s.port = m_comSelItems->checkedId() + 1;
    select(s);
}

void TEs1WrFrm::BaudSelClick() {
    LinkSettings s = m_selected;
    s.baud = LinkSettings::baudOfCode(m_baudSelItems->checkedId() + 1).value_or(s.baud);
    select(s);
}

void TEs1WrFrm::ComunSelClick() {
    LinkSettings s = m_selected;
    s.mode = LinkSettings::modeOfCode(m_comunSelItems->checkedId()).value_or(s.mode);
    select(s);
    const bool masterSlave = s.masterSlave(); // the slave address matters only then
    m_ui->NameLb->setEnabled(masterSlave);
    m_ui->NameSel->setEnabled(masterSlave);
    if (m_findBoards)
        m_findBoards->setEnabled(masterSlave && !m_attached);
}

BoardScanDialog* TEs1WrFrm::findBoards() {
    if (!m_selected.masterSlave())
        return nullptr;
    if (!m_scanDialog) {
        const QString line = LinkTexts::port(m_selected.port, m_devices.device(m_selected.port)) +
                             QStringLiteral(", %1 baud, %2")
                                 .arg(baudRate(m_selected.baud))
                                 .arg(m_comunSelItems->checkedButton()->text());
        // The names as they are when a board is found (the file may change while the dialog is open).
        const BoardScanDialog::Names names{
            [source = m_companions.names()](const BoardId& board) { return source->current()->board(board); },
            [source = m_companions.names()](const RomCode& rom) { return source->current()->sensor(rom); }};
        m_scanDialog = new BoardScanDialog(m_monitor, line, m_selected.slaveAddress, names, this);
        m_scanDialog->setAttribute(Qt::WA_DeleteOnClose);
        // The window's settings stay as they are while it scans them.
        m_scanDialog->setWindowModality(Qt::WindowModal);
        connect(m_scanDialog, &QDialog::accepted, this, [this, dialog = m_scanDialog] {
            if (const auto address = dialog->address())
                m_ui->NameSel->setCurrentIndex(*address - kFirstSlaveName); // as the user choosing it there
        });
    }
    m_scanDialog->show();
    m_scanDialog->raise();
    m_scanDialog->activateWindow();
    return m_scanDialog;
}

void TEs1WrFrm::finishPolling() {
    detach();
    m_monitor.stop();
    // The last cycle's findings are queued for this thread: show them before the event loop ends.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Ends the event loop; a poll cycle that is waiting for the board still runs to its end first.
void TEs1WrFrm::ExitBtnClick() {
    finishPolling();
    QCoreApplication::quit();
}

// The window and its history windows close as from the frame (a cycle in progress runs to its end first, and the
// window's place is kept); quit() then also ends a dialog's own loop, which close() would leave running.
void TEs1WrFrm::endProgram() {
    close();
    QCoreApplication::quit();
}

void TEs1WrFrm::closeEvent(QCloseEvent* event) {
    finishPolling();
    for (auto& window : m_historyWindows)
        if (window)
            window->close();
    if (m_scanDialog)
        m_scanDialog->close();
    m_kept.setPosition(pos());
    QWidget::closeEvent(event);
}

void TEs1WrFrm::TSet1BtnClick() {
    thresholdButtonClick(0);
}

void TEs1WrFrm::TSet2BtnClick() {
    thresholdButtonClick(1);
}

void TEs1WrFrm::thresholdButtonClick(int channel) {
    QString refused;
    if (const auto request = m_panels[static_cast<size_t>(channel)]->clickThresholdButton(&refused)) {
        // Attached, the write goes through the holder's cycle, as through the window's own.
        if (m_attached)
            m_attached->requestThresholds(*request);
        else
            m_monitor.requestThresholds(*request);
    } else if (!refused.isEmpty()) {
        // Told and recorded as a refusal from the poll cycle is.
        showThresholdResult(ThresholdResult{channel, ThresholdResult::Outcome::Refused, refused});
    }
}

// Queued from the monitor's thread while it polls; a cycle run on this thread (a stopped monitor) shows at once.
void TEs1WrFrm::cycle(const CycleResult& result) {
    QMetaObject::invokeMethod(
        this, [this, result] { showCycle(result); }, Qt::AutoConnection);
}

void TEs1WrFrm::thresholdResult(const BoardId&, const ThresholdResult& result) {
    QMetaObject::invokeMethod(
        this, [this, result] { showThresholdResult(result); }, Qt::AutoConnection);
}

void TEs1WrFrm::sensorEvents(const std::vector<SensorEvent>& events) {
    QMetaObject::invokeMethod(
        this,
        [this, events] {
            for (const SensorEvent& e : events)
                m_notifier.show(e);
        },
        Qt::AutoConnection);
}

void TEs1WrFrm::showCycle(const CycleResult& result) {
    m_shownBoard = result.id;
    m_shownBoardName = result.boardName;
    showBoardStatus(result.board);
    for (int channel = 0; channel < 2; ++channel) {
        if (const auto& r = result.readings[static_cast<size_t>(channel)])
            showReading(*r);
        for (const ThresholdResult& t : result.thresholds)
            if (t.channel == channel)
                showThresholdResult(t);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto& panel : m_panels)
        panel->cycleFinished(now);
    showCycleTime(result.microseconds);
    updateStatusLine();
    emit cycleShown(result);
}

void TEs1WrFrm::showBoardStatus(const BoardStatus& status) {
    m_boardStatus = status;
    if (!status.answering) {
        m_ui->FwTitLb->setEnabled(false);
        m_ui->FwrLb->clear();
    } else if (status.release) { // a failed release read leaves the display as it was
        m_ui->FwTitLb->setEnabled(true);
        m_ui->FwrLb->setText(SensorTexts::release(status.release->tens, status.release->units));
    }
    const QString release = QStringLiteral("Firmware release ") +
                            (m_ui->FwrLb->text().isEmpty() ? QStringLiteral("none") : m_ui->FwrLb->text());
    if (m_ui->FwrLb->accessibleName() != release) // each setting is an event on the accessibility bus
        m_ui->FwrLb->setAccessibleName(release);
}

void TEs1WrFrm::showReading(const SensorReading& reading) {
    if (reading.channel == 0 || reading.channel == 1)
        m_panels[static_cast<size_t>(reading.channel)]->present(reading);
}

void TEs1WrFrm::showThresholdResult(const ThresholdResult& result) {
    if (result.channel == 0 || result.channel == 1)
        m_panels[static_cast<size_t>(result.channel)]->thresholdsDone();
    if (result.outcome != ThresholdResult::Outcome::Written)
        m_statusBar->showMessage(QStringLiteral("Sensor %1: %2").arg(result.channel + 1).arg(result.reason),
                                 kMessageMs);
}

} // namespace es1wr
