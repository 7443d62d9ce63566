// The main window: builds the form, sets the link's start values and records the user's choices.
#include "es1wrfrm.h"

#include "formstyle.h"
#include "linkport.h"
#include "thresholdediting.h"
#include "ui_es1wrfrm.h"

#include <QButtonGroup>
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

TEs1WrFrm::TEs1WrFrm(LinkPort& port, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TEs1WrFrm>()), m_port(port), CommTmr(this), m_view(setUpForm()),
      m_cycle(port, m_settings, m_view) {
    move(kWindowPlace);

    CommTmr.setObjectName("CommTmr");
    CommTmr.setInterval(kCommInterval);
    connect(&CommTmr, &QTimer::timeout, this, &TEs1WrFrm::CommTmrTimer);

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

    connect(m_ui->ExitBtn, &QPushButton::clicked, this, &TEs1WrFrm::ExitBtnClick);
    connect(m_ui->TSet1Btn, &QPushButton::clicked, this, &TEs1WrFrm::TSet1BtnClick);
    connect(m_ui->TSet2Btn, &QPushButton::clicked, this, &TEs1WrFrm::TSet2BtnClick);

    FormCreate();
}

TEs1WrFrm::~TEs1WrFrm() = default;

MonitorView TEs1WrFrm::setUpForm() {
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

    MonitorView view;
    view.CommTmr = &CommTmr;
    view.NameSel = m_ui->NameSel;
    view.FwTitLb = m_ui->FwTitLb;
    view.FwrLb = m_ui->FwrLb;
    view.AlmOnImg = m_ui->AlmOnImg;
    view.AlmOffImg = m_ui->AlmOffImg;
    view.NoAlmImg = m_ui->NoAlmImg;
    view.panel[0] = {m_ui->RomCd1Lb, m_ui->RomCd1Wn, m_ui->Temp1Lb, m_ui->Temp1Wn, m_ui->Alm1Lb,  m_ui->Alm1Img,
                     m_ui->TH1Lb,    m_ui->TH1Wn,    m_ui->TL1Lb,   m_ui->TL1Wn,   m_ui->TSet1Btn};
    view.panel[1] = {m_ui->RomCd2Lb, m_ui->RomCd2Wn, m_ui->Temp2Lb, m_ui->Temp2Wn, m_ui->Alm2Lb,  m_ui->Alm2Img,
                     m_ui->TH2Lb,    m_ui->TH2Wn,    m_ui->TL2Lb,   m_ui->TL2Wn,   m_ui->TSet2Btn};
    return view;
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

QString TEs1WrFrm::releaseText(int32_t release) {
    // No range test: a number outside 0..99 shows whatever characters the arithmetic gives.
    const int32_t tens = release / 10; // truncates toward zero, so units has the sign of release
    const int32_t units = release - 10 * tens;
    // Each code is taken modulo 256 and read as Latin-1.
    const auto character = [](int32_t code) { return QChar(char16_t(static_cast<uint8_t>(48 + code))); };
    return QString(character(tens)) + QChar('.') + character(units);
}

void TEs1WrFrm::FormCreate() {
    m_settings.ActPort = m_settings.SelPort = 1; // COM1
    m_settings.ActBaud = m_settings.SelBaud = 5; // 19200 baud
    m_settings.ActMode = m_settings.SelMode = 0; // point to point
    m_port.LinkOpen(m_settings.ActPort, m_settings.ActBaud, m_settings.ActMode);
    m_ui->DrRelLb->setText(releaseText(m_port.LinkGetRelease()));
    m_ui->NameSel->setCurrentIndex(0);
    CommTmr.start();
}

// The selectors only record the choice; the next poll cycle re-opens the link when it differs.
void TEs1WrFrm::ComSelClick() {
    m_settings.SelPort = m_comSelItems->checkedId() + 1;
}

void TEs1WrFrm::BaudSelClick() {
    m_settings.SelBaud = m_baudSelItems->checkedId() + 1;
}

void TEs1WrFrm::CommTmrTimer() {
    m_cycle.CommTmrTimer();
}

// Ends the event loop; a poll cycle that is waiting for the board still runs to its end first.
void TEs1WrFrm::ExitBtnClick() {
    QCoreApplication::quit();
}

void TEs1WrFrm::ComunSelClick() {
    m_settings.SelMode = m_comunSelItems->checkedId();
    const bool masterSlave = m_settings.SelMode != 0; // the slave address matters only then
    m_ui->NameLb->setEnabled(masterSlave);
    m_ui->NameSel->setEnabled(masterSlave);
}

void TEs1WrFrm::TSet1BtnClick() {
    TSetBtnClick(m_view.panel[0]);
}

void TEs1WrFrm::TSet2BtnClick() {
    TSetBtnClick(m_view.panel[1]);
}
