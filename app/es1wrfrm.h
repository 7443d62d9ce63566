// The main window: the designed form, the link settings the user picks, and the presentation of the monitor's
// findings.
#pragma once

#include "app/sensorpanel.h"
#include "link/linksettings.h"
#include "monitor/boardmonitor.h"

#include <QWidget>

#include <array>
#include <memory>

class QButtonGroup;
class QGroupBox;

namespace Ui {
class TEs1WrFrm;
}

namespace es1wr {

class LinkPort;

class TEs1WrFrm : public QWidget {
    Q_OBJECT
public:
    // port must outlive the window. FormCreate has run when the constructor returns: the link is open and
    // the monitor polls.
    explicit TEs1WrFrm(LinkPort& port, QWidget* parent = nullptr);
    ~TEs1WrFrm() override;

    void FormCreate();
    void ComSelClick();
    void BaudSelClick();
    void ExitBtnClick();
    void ComunSelClick();
    void TSet1BtnClick();
    void TSet2BtnClick();

    // What the selectors show; the monitor applies it at the start of its next cycle.
    const LinkSettings& settings() const { return m_selected; }
    BoardMonitor& monitor() { return m_monitor; }
    const SensorPanel& panel(int channel) const { return *m_panels[static_cast<size_t>(channel)]; }

protected:
    void closeEvent(QCloseEvent* event) override;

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

    std::unique_ptr<Ui::TEs1WrFrm> m_ui;
    LinkPort& m_port;
    BoardMonitor m_monitor;
    LinkSettings m_selected;
    QButtonGroup* m_comSelItems = nullptr;
    QButtonGroup* m_baudSelItems = nullptr;
    QButtonGroup* m_comunSelItems = nullptr;
    std::array<std::unique_ptr<SensorPanel>, 2> m_panels;
};

} // namespace es1wr
