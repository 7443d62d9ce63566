// Every window and dialog of the program, opened with its longest real texts, in the light and a dark palette:
// each control lies inside its parent, no two controls overlap, no caption is cut. ctest runs it again at a scale
// factor of 1.5. With ES1WR_LAYOUT_SHOTS naming a folder, each window is saved there as a PNG to look at.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/boardscandialog.h"
#include "app/es1wrfrm.h"
#include "app/historywindow.h"
#include "app/portdialog.h"
#include "firstrun.h"
#include "monitor/sensornames.h"
#include "scriptedlink.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

using namespace es1wr;

namespace {

const QString kLongDevice =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI_with_a_long_serial_number-if00-port0");
// A name of the longest length the names file takes, of wide letters.
const QString kLongName = QString(SensorNames::kLongestName, u'W');

// Where the check does not look: the inside of lists, charts and editable boxes, which scroll or draw their own.
bool internal(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QAbstractSpinBox*>(p))
            return true;
    return false;
}

QString nameOf(const QWidget* w) {
    return w->objectName().isEmpty()
               ? QString::fromLatin1(w->metaObject()->className()) + u'"' +
                     (qobject_cast<const QLabel*>(w)            ? qobject_cast<const QLabel*>(w)->text()
                      : qobject_cast<const QAbstractButton*>(w) ? qobject_cast<const QAbstractButton*>(w)->text()
                                                                : QString())
                         .left(24) +
                     u'"'
               : w->objectName();
}

// The width a caption needs: its text without the access-key mark, rich text as drawn.
int textWidth(const QWidget* w, const QString& text, Qt::TextFormat format) {
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument doc;
        doc.setDefaultFont(w->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        return qCeil(doc.idealWidth());
    }
    int width = 0;
    for (const QString& line : text.split(u'\n')) {
        QString shown = line;
        shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
        width = std::max(width, w->fontMetrics().horizontalAdvance(shown));
    }
    return width;
}

// What is wrong with the layout of a window, one line a fault.
QStringList faults(QWidget* top) {
    QStringList found;
    QList<QWidget*> checked;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(top) || internal(w, top))
            continue;
        checked << w;
        const QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(w->geometry()))
            found << QStringLiteral("%1 lies outside %2").arg(nameOf(w), nameOf(parent));

        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            const QRect room =
                label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height())
                    found << QStringLiteral("%1: its wrapped text is cut").arg(nameOf(w));
            } else if (textWidth(label, label->text(), label->textFormat()) > room.width()) {
                found << QStringLiteral("%1: its text is cut (%2 of %3 px)")
                             .arg(nameOf(w), QString::number(textWidth(label, label->text(), label->textFormat())),
                                  QString::number(room.width()));
            }
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty()) {
            // A radio button's indicator and a push button's frame take their part of the width.
            const int room = qobject_cast<const QRadioButton*>(w)
                                 ? button->width() - button->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
                                       button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing)
                                 : button->width() - 4;
            if (textWidth(button, button->text(), Qt::PlainText) > room)
                found << QStringLiteral("%1: its text is cut").arg(nameOf(w));
        }
    }
    // Siblings: none covers another, but a caption and the value it names may touch as the form has them.
    for (int i = 0; i < checked.size(); ++i)
        for (int j = i + 1; j < checked.size(); ++j) {
            QWidget* a = checked[i];
            QWidget* b = checked[j];
            if (a->parentWidget() != b->parentWidget() || !a->geometry().intersects(b->geometry()))
                continue;
            const auto* la = qobject_cast<QLabel*>(a);
            const auto* lb = qobject_cast<QLabel*>(b);
            if ((la && la->buddy() == b) || (lb && lb->buddy() == a))
                continue;
            found << QStringLiteral("%1 overlaps %2").arg(nameOf(a), nameOf(b));
        }
    return found;
}

void look(QWidget* top, const QString& name) {
    const QString folder = qEnvironmentVariable("ES1WR_LAYOUT_SHOTS");
    if (folder.isEmpty())
        return;
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    const bool dark = qApp->palette().color(QPalette::Window).lightness() < 128;
    top->grab().save(QStringLiteral("%1/%2-x%3%4.png").arg(folder, name, scale, dark ? "-dark" : ""));
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

// A board with the same sensor on both lines, at -55.0 °C with TH and TL -128 (the widest texts), its alarm on.
ScriptedLink::Responder boardWithTwoSensors() {
    const auto withCrc = &ScriptedLink::withCrc;
    const auto nibbles = &ScriptedLink::nibbles;
    const auto rom = nibbles(withCrc({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const auto pad = nibbles(withCrc({0x92, 0xFF, 0x80, 0x80, 0xFF, 0xFF, 0x0C, 0x10}));
    return [=](const std::vector<uint8_t>& r) -> std::optional<std::vector<uint8_t>> {
        using B = std::vector<uint8_t>;
        if (r == B{'K'})
            return B{1};
        if (r == B{'V'})
            return B{9, 9};
        if (r.size() == 3 && r[0] == '!' && r[1] == 'L')
            return rom;
        if (r.size() == 3 && r[0] == '!' && (r[1] == 'S' || r[1] == 'M'))
            return B{1};
        if (r.size() > 6 && r[0] == '!' && r[1] == 'W' && r[3] == 1 && r[4] == 0xE && r[5] == 0xB)
            return pad;
        if (r.size() == 3 && r[0] == '!' && r[1] == 'A')
            return B{1};
        return std::nullopt;
    };
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startAsFirstRun(); }
    void init() { startAsFirstRun(); }
    void windows_data();
    void windows();
};

void TestLayout::windows_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestLayout::windows() {
    QFETCH(bool, dark);
    const QPalette before = qApp->palette();
    if (dark)
        qApp->setPalette(darkPalette());
    const auto restore = qScopeGuard([&] { qApp->setPalette(before); });

    QTemporaryDir dir;
    StartOptions options;
    options.names = dir.filePath("names");
    options.history = dir.filePath("history.sqlite");
    ScriptedLink link;
    link.respond(boardWithTwoSensors());
    TEs1WrFrm frm(link, options);
    frm.monitor().stop();
    frm.assignDevice(1, kLongDevice);
    frm.monitor().runCycle();
    QVERIFY(frm.nameSensor(0, kLongName));
    // The widest temperature, once the sensors' first conversion has had its time.
    const auto* temperature = frm.findChild<QLabel*>("Temp1Wn");
    QTRY_VERIFY_WITH_TIMEOUT((frm.monitor().runCycle(), !temperature->text().isEmpty()), 10000);
    QCOMPARE(temperature->text(), QStringLiteral("-55.0"));
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QVERIFY2(frm.statusText().contains(kLongName), qPrintable(frm.statusText()));
    look(&frm, "main");
    // The status line keeps to the window; what it cannot show is in its tooltip.
    QCOMPARE(frm.findChild<QLabel*>("StatusLine")->toolTip(), frm.statusText());
    QVERIFY2(faults(&frm).isEmpty(), qPrintable(faults(&frm).join(QStringLiteral("; "))));

    PortDialog port(1, kLongDevice, kLongDevice, &frm);
    port.show();
    QVERIFY(QTest::qWaitForWindowExposed(&port));
    look(&port, "port");
    QVERIFY2(faults(&port).isEmpty(), qPrintable(faults(&port).join(QStringLiteral("; "))));

    BoardScanDialog scan(frm.monitor(), QStringLiteral("COM1 → ") + kLongDevice + QStringLiteral(", 38400 baud"), 128,
                         {}, &frm);
    CycleResult board;
    board.id.mode = LinkSettings::Mode::MasterSlave;
    board.id.address = 255;
    board.board.answering = true;
    scan.addBoard(board);
    scan.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scan));
    look(&scan, "scan");
    QVERIFY2(faults(&scan).isEmpty(), qPrintable(faults(&scan).join(QStringLiteral("; "))));

    HistoryWindow* history = frm.showHistory(0);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QTRY_VERIFY_WITH_TIMEOUT(!history->loading(), 30000);
    look(history, "history");
    QVERIFY2(faults(history).isEmpty(), qPrintable(faults(history).join(QStringLiteral("; "))));

    // The naming dialog, and what it says when a name is refused.
    QStringList dialogFaults;
    bool named = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        named = true;
        look(dialog, "name");
        dialogFaults << faults(dialog);
        dialog->setTextValue(QStringLiteral("tab\there"));
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                look(box, "name-refused");
                dialogFaults << faults(box);
                box->accept();
            }
        });
        dialog->accept();
    });
    frm.askSensorName(0);
    QVERIFY(named);
    QVERIFY2(dialogFaults.isEmpty(), qPrintable(dialogFaults.join(QStringLiteral("; "))));
    frm.close();
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
