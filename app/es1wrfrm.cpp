// The main window: the designed form, the link settings the user picks, and the presentation of the monitor's
// findings.
#include "app/es1wrfrm.h"

#include "app/formstyle.h"
#include "link/linkport.h"
#include "monitor/sensortexts.h"
#include "ui_es1wrfrm.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QRadioButton>

namespace {

constexpr int kFontHeight = 11;        // pixels, every text of the window
constexpr int kDisplayFontHeight = 24; // pixels, the two temperature displays
constexpr QPoint kWindowPlace{129, 54};
constexpr int kFirstSlaveName = 128;
constexpr int kLastSlaveName = 255;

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

TEs1WrFrm::TEs1WrFrm(LinkPort& port, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TEs1WrFrm>()), m_port(port), m_monitor(port) {
    setUpForm();
    move(kWindowPlace);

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

    connect(&m_monitor, &BoardMonitor::boardStatus, this, &TEs1WrFrm::showBoardStatus);
    connect(&m_monitor, &BoardMonitor::sensorReading, this, &TEs1WrFrm::showReading);
    connect(&m_monitor, &BoardMonitor::thresholdResult, this, &TEs1WrFrm::showThresholdResult);
    connect(&m_monitor, &BoardMonitor::cycleFinished, this, [this] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (auto& panel : m_panels)
            panel->cycleFinished(now);
    });

    FormCreate();
}

TEs1WrFrm::~TEs1WrFrm() {
    m_monitor.stop();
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

    const SensorPanel::Pictures pictures{m_ui->AlmOnImg->pixmap(), m_ui->AlmOffImg->pixmap(), m_ui->NoAlmImg->pixmap()};
    m_panels[0] = std::make_unique<SensorPanel>(
        0,
        SensorPanel::Controls{m_ui->RomCd1Lb, m_ui->RomCd1Wn, m_ui->Temp1Lb, m_ui->Temp1Wn, m_ui->Alm1Lb, m_ui->Alm1Img,
                              m_ui->TH1Lb, m_ui->TH1Wn, m_ui->TL1Lb, m_ui->TL1Wn, m_ui->TSet1Btn},
        pictures);
    m_panels[1] = std::make_unique<SensorPanel>(
        1,
        SensorPanel::Controls{m_ui->RomCd2Lb, m_ui->RomCd2Wn, m_ui->Temp2Lb, m_ui->Temp2Wn, m_ui->Alm2Lb, m_ui->Alm2Img,
                              m_ui->TH2Lb, m_ui->TH2Wn, m_ui->TL2Lb, m_ui->TL2Wn, m_ui->TSet2Btn},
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
    m_selected = LinkSettings{}; // COM1, 19200 baud, point to point, the first address
    m_monitor.setSettings(m_selected);
    m_monitor.openLink();
    m_ui->DrRelLb->setText(SensorTexts::libraryRelease(m_port.LinkGetRelease()));
    m_ui->NameSel->setCurrentIndex(0);
    m_monitor.start();
}

void TEs1WrFrm::select(const LinkSettings& settings) {
    m_selected = settings;
    m_monitor.setSettings(settings);
}

// The selectors only record the choice; the next poll cycle re-opens the link when it differs.
void TEs1WrFrm::ComSelClick() {
    LinkSettings s = m_selected;
    s.port = m_comSelItems->checkedId() + 1;
    select(s);
}

void TEs1WrFrm::BaudSelClick() {
    LinkSettings s = m_selected;
    s.baud = m_baudSelItems->checkedId() + 1;
    select(s);
}

void TEs1WrFrm::ComunSelClick() {
    LinkSettings s = m_selected;
    s.mode = m_comunSelItems->checkedId();
    select(s);
    const bool masterSlave = s.masterSlave(); // the slave address matters only then
    m_ui->NameLb->setEnabled(masterSlave);
    m_ui->NameSel->setEnabled(masterSlave);
}

void TEs1WrFrm::finishPolling() {
    m_monitor.stop();
    // The last cycle's findings are queued for this thread: show them before the event loop ends.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Ends the event loop; a poll cycle that is waiting for the board still runs to its end first.
void TEs1WrFrm::ExitBtnClick() {
    finishPolling();
    QCoreApplication::quit();
}

void TEs1WrFrm::closeEvent(QCloseEvent* event) {
    finishPolling();
    QWidget::closeEvent(event);
}

void TEs1WrFrm::TSet1BtnClick() {
    thresholdButtonClick(0);
}

void TEs1WrFrm::TSet2BtnClick() {
    thresholdButtonClick(1);
}

void TEs1WrFrm::thresholdButtonClick(int channel) {
    if (const auto request = m_panels[static_cast<size_t>(channel)]->clickThresholdButton())
        m_monitor.requestThresholds(*request);
}

void TEs1WrFrm::showBoardStatus(const BoardStatus& status) {
    if (!status.answering) {
        m_ui->FwTitLb->setEnabled(false);
        m_ui->FwrLb->clear();
        return;
    }
    // A failed release read leaves the display as it was.
    if (status.release) {
        m_ui->FwTitLb->setEnabled(true);
        m_ui->FwrLb->setText(SensorTexts::release(status.release->tens, status.release->units));
    }
}

void TEs1WrFrm::showReading(const SensorReading& reading) {
    if (reading.channel == 0 || reading.channel == 1)
        m_panels[static_cast<size_t>(reading.channel)]->present(reading);
}

void TEs1WrFrm::showThresholdResult(const ThresholdResult& result) {
    if (result.channel == 0 || result.channel == 1)
        m_panels[static_cast<size_t>(result.channel)]->thresholdsDone();
}

} // namespace es1wr
