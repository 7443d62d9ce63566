// The dialog that assigns a serial device to one of COM1..COM4: the machine's serial ports, or a typed path.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace es1wr {

class PortDialog : public QDialog {
    Q_OBJECT
public:
    // current: what the port stands for now; environment: the user's LNKIO_COMn, which wins (empty: not set).
    PortDialog(int port, const QString& current, const QString& environment, QWidget* parent = nullptr);

    // The device chosen: a listed port (by its stable /dev/serial/by-id name where it has one), or the typed
    // path; empty for the default /dev/ttyS(n-1).
    QString device() const;

    // The stable name of a device: its /dev/serial/by-id link where one points at it, else the device itself.
    static QString stableName(const QString& systemLocation);

private:
    void listPorts();

    QTreeWidget* m_list = nullptr;
    QLineEdit* m_path = nullptr;
};

} // namespace es1wr
