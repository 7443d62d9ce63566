// The dialog that finds the boards of a bus: it scans the addresses through the line monitor, lists each board that
// answers with its firmware and ROM codes, and gives back the one the user chooses.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/romcode.h"
#include "monitor/boardid.h"
#include "monitor/cycleresult.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace es1wr {

class LineMonitor;

class BoardScanDialog : public QDialog {
    Q_OBJECT
public:
    // What the list calls a board and a sensor (an empty function or text: no name).
    struct Names {
        std::function<QString(const BoardId&)> board;
        std::function<QString(const RomCode&)> sensor;
    };
    enum Column { kAddress, kName, kFirmware, kRom1, kRom2 };

    // line: the line scanned, as the user reads it; current: the address the window polls now (its row is
    // chosen when found). The scan starts at once, on the monitor's thread, and stops when the dialog goes.
    BoardScanDialog(LineMonitor& monitor, const QString& line, int32_t current, Names names = {},
                    QWidget* parent = nullptr);
    ~BoardScanDialog() override;

    bool scanning() const { return m_scan != 0; }
    // The address of the board chosen in the list.
    std::optional<int32_t> address() const;
    // The state line: what the scan does or how it ended.
    QString stateText() const;
    // Asks every address 128..255 again, with an empty list.
    void startScan();
    void stopScan();

    // A board the scan found, as its row shows it.
    void addBoard(const CycleResult& board);

private:
    void progress(quint64 scan, int asked, int total, int32_t address);
    void found(quint64 scan, const CycleResult& board);
    void finished(quint64 scan, const QString& why);
    void updateButtons();
    QString romText(const CycleResult& board, int channel) const;

    LineMonitor& m_monitor;
    QString m_line;
    int32_t m_current;
    Names m_names;
    quint64 m_scan = 0; // the scan running, 0 none
    int m_boards = 0;   // boards that answer their check, in the list
    QLabel* m_state = nullptr;
    QProgressBar* m_progress = nullptr;
    QTreeWidget* m_list = nullptr;
    const QTreeWidgetItem* m_picked = nullptr; // the row chosen for the user, not by them
    QPushButton* m_use = nullptr;
    QPushButton* m_again = nullptr;
};

} // namespace es1wr
