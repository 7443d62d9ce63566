// The main window: its controls, the link settings, the poll timer and the handlers of the user's input.
#pragma once

#include "linksettings.h"
#include "monitorview.h"
#include "pollcycle.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class LinkPort;
class QButtonGroup;
class QGroupBox;

namespace Ui {
class TEs1WrFrm;
}

class TEs1WrFrm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCommInterval = 100; // ms from the end of one poll cycle to the start of the next

    // port must outlive the window. FormCreate has run when the constructor returns.
    explicit TEs1WrFrm(LinkPort& port, QWidget* parent = nullptr);
    ~TEs1WrFrm() override;

    void FormCreate();
    void ComSelClick();
    void BaudSelClick();
    void CommTmrTimer();
    void ExitBtnClick();
    void ComunSelClick();
    void TSet1BtnClick();
    void TSet2BtnClick();

    const LinkSettings& settings() const { return m_settings; }
    PollCycle& cycle() { return m_cycle; }

    // The release number as the window shows it: three characters, tens, a point, units (21 -> "2.1").
    static QString releaseText(int32_t release);

private:
    MonitorView setUpForm();
    QButtonGroup* bindRadioGroup(QGroupBox* box);

    std::unique_ptr<Ui::TEs1WrFrm> m_ui;
    LinkPort& m_port;
    LinkSettings m_settings;
    QTimer CommTmr;
    QButtonGroup* m_comSelItems = nullptr;
    QButtonGroup* m_baudSelItems = nullptr;
    QButtonGroup* m_comunSelItems = nullptr;
    MonitorView m_view;
    PollCycle m_cycle;
};
