// The dialog that finds the boards of a bus: it scans the addresses through the line monitor, lists each board that
// answers with its firmware and ROM codes, and gives back the one the user chooses.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/boardscandialog.h"

#include "monitor/linemonitor.h"
#include "monitor/sensortexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <numeric>

namespace es1wr {

namespace {
// Runs a scan of the bus and turns its reports into rows to choose from. startScan() asks the
// monitor for a scan and keeps the number it returns in m_scan. The monitor's signals carry that
// number back, and progress(), found() and finished() drop those of any other scan. addBoard()
// makes the rows and moves the preselection, and finished() clears m_scan, which turns the Stop
// button back into a scan button. The caller reads address() for the choice. With the addresses
// 128 to 255 the count here is 255 - 128 + 1 = 128.
constexpr int kAddressCount = LinkSettings::kLastAddress - LinkSettings::kFirstAddress + 1;
}

BoardScanDialog::BoardScanDialog(LineMonitor& monitor, const QString& line, int32_t current, Names names,
                                 QWidget* parent)
    : QDialog(parent), m_monitor(monitor), m_line(line), m_current(current), m_names(std::move(names)) {
    setWindowTitle(QStringLiteral("Find boards"));
    setObjectName(QStringLiteral("BoardScanDialog"));
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("The boards that answer on %1:").arg(line), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("BoardList"));
    m_list->setAccessibleName(QStringLiteral("Boards found"));
    m_list->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Name"), QStringLiteral("Firmware"),
                             QStringLiteral("ROM code 1"), QStringLiteral("ROM code 2")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_list);
    intro->setBuddy(m_list);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ScanProgress"));
    m_progress->setAccessibleName(QStringLiteral("Addresses asked"));
    m_progress->setRange(0, kAddressCount);
    m_progress->setFormat(QStringLiteral("%v of %m addresses"));
    layout->addWidget(m_progress);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("ScanState"));
    m_state->setWordWrap(true);
    layout->addWidget(m_state);

    auto* buttons = new QDialogButtonBox(this);
    // The role decides what a click does: AcceptRole ends in accepted() and closes the dialog,
    // while the ActionRole of the next button emits neither accepted() nor rejected(), so the
    // dialog stays open.
    m_use = buttons->addButton(QStringLiteral("&Use this board"), QDialogButtonBox::AcceptRole);
    m_use->setObjectName(QStringLiteral("UseBoard"));
    m_again = buttons->addButton(QStringLiteral("&Stop"), QDialogButtonBox::ActionRole);
    m_again->setObjectName(QStringLiteral("ScanAgain"));
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One button does both jobs, chosen by m_scan at the moment of the click.
    connect(m_again, &QPushButton::clicked, this, [this] { scanning() ? stopScan() : startScan(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, &BoardScanDialog::updateButtons);
    // Activating a row is a shortcut for the use button, so it needs the same condition as
    // address(): a disabled row must not close the dialog as accepted.
    connect(m_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            accept();
    });

    // Queued from the monitor's thread; a dialog gone takes its connections with it.
    connect(&m_monitor, &LineMonitor::scanProgress, this, &BoardScanDialog::progress);
    connect(&m_monitor, &LineMonitor::scanFound, this, &BoardScanDialog::found);
    connect(&m_monitor, &LineMonitor::scanFinished, this, &BoardScanDialog::finished);
    resize(640, 320);
    // Comes last, because startScan() writes to the list, the bar, the state line and both
    // buttons, and its reports need the connections above.
    startScan();
}

// The monitor is held by reference and used here, so it must outlive the dialog.
BoardScanDialog::~BoardScanDialog() {
    stopScan();
}

void BoardScanDialog::startScan() {
    stopScan();
    m_list->clear();
    // clear() has deleted the rows, so the old pointer must not be compared with a new row.
    m_picked = nullptr;
    m_boards = 0;
    m_progress->setValue(0);
    std::vector<int32_t> addresses(kAddressCount);
    std::iota(addresses.begin(), addresses.end(), LinkSettings::kFirstAddress);
    // The reports wait in this thread's event queue, so none is handled before the new number is
    // stored.
    m_scan = m_monitor.startScan(addresses);
    m_state->setText(QStringLiteral("Asking every address from %1 to %2…")
                         .arg(LinkSettings::kFirstAddress)
                         .arg(LinkSettings::kLastAddress));
    updateButtons();
}

// Only asks for the end. m_scan stays set until finished() arrives, so scanning() is still true
// and the button still reads Stop in between.
void BoardScanDialog::stopScan() {
    if (m_scan)
        m_monitor.stopScan(m_scan); // its end comes as for any scan
}

void BoardScanDialog::progress(quint64 scan, int asked, int total, int32_t address) {
    // Reports of a scan that was replaced by a restart can still be in the queue; without this
    // test they would move the new scan's bar.
    if (scan != m_scan)
        return;
    m_progress->setMaximum(total);
    m_progress->setValue(asked);
    m_state->setText(QStringLiteral("Asking address %1…").arg(address));
}

void BoardScanDialog::found(quint64 scan, const CycleResult& board) {
    if (scan == m_scan)
        addBoard(board);
}

void BoardScanDialog::finished(quint64 scan, const QString& why) {
    if (scan != m_scan)
        return;
    // Must be cleared before updateButtons(), which reads scanning() to label the button.
    m_scan = 0;
    // Begins in lower case because it also ends the sentence about an early end; on its own it
    // gets a capital, so "no board answered" becomes "No board answered."
    const QString boards = m_boards == 0   ? QStringLiteral("no board answered")
                           : m_boards == 1 ? QStringLiteral("1 board found")
                                           : QStringLiteral("%1 boards found").arg(m_boards);
    // An empty reason stands for a scan that ran to its end; only then is the bar filled up.
    // Otherwise it stays where the scan stopped.
    if (why.isEmpty()) {
        m_progress->setValue(m_progress->maximum());
        m_state->setText(boards.left(1).toUpper() + boards.mid(1) + QStringLiteral("."));
    } else {
        m_state->setText(QStringLiteral("The scan ended early, %1: %2.").arg(why, boards));
    }
    updateButtons();
}

QString BoardScanDialog::stateText() const {
    return m_state->text();
}

QString BoardScanDialog::romText(const CycleResult& board, int channel) const {
    // The channel is not checked here: it must be a valid index into the readings. addBoard()
    // passes 0 and 1.
    const auto& reading = board.readings[static_cast<size_t>(channel)];
    if (!reading)
        return QStringLiteral("not read");
    if (!reading->present)
        return QStringLiteral("no sensor");
    // Calling an empty std::function throws, so it is tested first; a missing function and an
    // empty name both leave the bare ROM code.
    const QString name = m_names.sensor ? m_names.sensor(reading->rom) : QString();
    return name.isEmpty() ? reading->rom.name() : QStringLiteral("%1 (%2)").arg(reading->rom.name(), name);
}

void BoardScanDialog::addBoard(const CycleResult& board) {
    const int32_t address = board.id.address;
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(kAddress, QString::number(address));
    // address() reads this number back, so it does not depend on the text shown.
    item->setData(kAddress, Qt::UserRole, address);
    if (!board.answering()) {
        // Something answered the probe, but no board there answers its check: nothing to poll.
        item->setText(kFirmware, QStringLiteral("no answer to its check"));
        // Without these flags the row cannot be chosen, and both address() and the activation
        // handler refuse it.
        item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        return;
    }
    // Counted after the early return, so the total in finished() leaves out the disabled rows.
    ++m_boards;
    item->setText(kName, m_names.board ? m_names.board(board.id) : QString());
    const auto& release = board.board.release;
    item->setText(kFirmware,
                  release ? SensorTexts::release(release->tens, release->units) : QStringLiteral("not read"));
    item->setText(kRom1, romText(board, 0));
    item->setText(kRom2, romText(board, 1));
    // The first board found is chosen, then the one polled now, unless the user has chosen meanwhile.
    if (!m_list->currentItem() || (address == m_current && m_list->currentItem() == m_picked)) {
        // Say the window polls 140 and 130 answers first: 130 is chosen, then 140 takes over when
        // found. If the user has moved to 135 by then, the current row is no longer m_picked and
        // the choice stays.
        m_list->setCurrentItem(item);
        m_picked = item;
    }
}

std::optional<int32_t> BoardScanDialog::address() const {
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return std::nullopt;
    return item->data(kAddress, Qt::UserRole).toInt();
}

void BoardScanDialog::updateButtons() {
    m_use->setEnabled(address().has_value());
    m_again->setText(scanning() ? QStringLiteral("&Stop") : QStringLiteral("Scan &again"));
}

} // namespace es1wr
