// The dialog that assigns a serial device to one of COM1..COM4: the machine's serial ports, or a typed path.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/portdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace es1wr {

// Everything in the dialog ends in one text field: the list of ports only writes into it, and
// device() reads the result from there. The constructor builds the widgets, connects the list,
// then calls listPorts(), which compares each port with the field's text, so the field has to be
// filled by then. listPorts() puts each port through stableName(), so picking a row enters the
// by-id path where there is one.
PortDialog::PortDialog(int port, const QString& current, const QString& environment, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Device of COM%1").arg(port));
    setObjectName(QStringLiteral("PortDialog"));
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("The serial device that COM%1 stands for:").arg(port), this);
    layout->addWidget(intro);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("PortList"));
    m_list->setAccessibleName(QStringLiteral("Serial ports of this machine"));
    m_list->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Description"), QStringLiteral("Maker"),
                             QStringLiteral("USB id"), QStringLiteral("Serial number")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_list);
    // The caption has no shortcut key; as buddy it still gives the list a label for a screen
    // reader.
    intro->setBuddy(m_list);

    auto* pathLabel = new QLabel(QStringLiteral("&Device path (empty: /dev/ttyS%1):").arg(port - 1), this);
    m_path = new QLineEdit(current, this);
    m_path->setObjectName(QStringLiteral("DevicePath"));
    m_path->setAccessibleName(QStringLiteral("Device path"));
    pathLabel->setBuddy(m_path);
    layout->addWidget(pathLabel);
    layout->addWidget(m_path);

    if (!environment.isEmpty()) {
        auto* note = new QLabel(QStringLiteral("LNKIO_COM%1 in the environment names %2: it wins over this choice "
                                               "while it is set.")
                                    .arg(port)
                                    .arg(environment),
                                this);
        note->setObjectName(QStringLiteral("EnvironmentNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Picking a listed port (a click, or moving in the list) fills in its path; the path is what counts. The
    // current item the list takes by itself when it first gets the focus picks nothing.
    const auto pick = [this](QTreeWidgetItem* item) {
        if (item)
            m_path->setText(item->data(0, Qt::UserRole).toString());
    };
    // A click on the row that is already current changes no current item, so this signal is needed
    // to put its path back after the field was edited.
    connect(m_list, &QTreeWidget::itemClicked, this, pick);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [pick](QTreeWidgetItem* item, QTreeWidgetItem* previous) {
        // The row listPorts() preselects has no previous item either, so opening the dialog leaves
        // the given text as it was.
        if (previous)
            pick(item);
    });
    // Activating a row, such as with Enter, picks it and closes the dialog as OK does.
    connect(m_list, &QTreeWidget::itemActivated, this, [this, pick](QTreeWidgetItem* item) {
        pick(item);
        accept();
    });
    listPorts();
    m_path->setFocus();
    resize(640, 320);
}

QString PortDialog::stableName(const QString& systemLocation) {
    // Empty when the device does not exist.
    const QString target = QFileInfo(systemLocation).canonicalFilePath();
    // The links lead to device nodes, which QDir lists only with System. Without the directory the
    // list is empty and the device keeps its own name.
    const QFileInfoList links = QDir(QStringLiteral("/dev/serial/by-id")).entryInfoList(QDir::System | QDir::Files);
    // A dangling link also resolves to an empty path, so an empty target must not be compared: it
    // would match that link.
    for (const QFileInfo& link : links)
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    return systemLocation;
}

void PortDialog::listPorts() {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString path = stableName(info.systemLocation());
        // Shown only when both ids are known, each as four hex digits: 0x403 and 0x6001 give
        // "0403:6001".
        const QString usb = info.hasVendorIdentifier() && info.hasProductIdentifier()
                                ? QStringLiteral("%1:%2")
                                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                                : QString();
        auto* item =
            new QTreeWidgetItem(m_list, {path, info.description(), info.manufacturer(), usb, info.serialNumber()});
        // pick() reads the path from this role of column 0.
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, info.systemLocation());
        // The field may hold either name of the port, so both are compared, as exact text.
        if (path == m_path->text() || info.systemLocation() == m_path->text())
            m_list->setCurrentItem(item);
    }
}

QString PortDialog::device() const {
    // A field of blanks alone counts as empty, which stands for the default device.
    return m_path->text().trimmed();
}

} // namespace es1wr
