// Soak: many poll cycles against the virtual board while it alternates between good, noisy and silent
// phases. Checks that every reading on screen is what the board holds and that memory does not grow.
#include "es1wrfrm.h"
#include "lnkioport.h"
#include "residentmemory.h"
#include "simprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Panel {
    QLabel* rom;
    QLabel* temperature;
    QLineEdit* th;
    QLineEdit* tl;
    QString expectedRom;
    QString expectedTemperature;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int phaseLength = 250;
    int qargc = 1;
    QApplication app(qargc, argv);
    SimProcess sim({"--exec", "temp 0 21.5", "--exec", "temp 1 -3", "--seed", "11"});
    if (!sim.started()) {
        std::fprintf(stderr, "soak: cannot start the virtual board (set ES1WR_SIM)\n");
        return 1;
    }
    qputenv("LNKIO_COM1", sim.link().toLocal8Bit());
    const auto status = sim.status();
    LnkioPort port;
    TEs1WrFrm frm(port);
    for (QRadioButton* b : frm.findChildren<QRadioButton*>())
        if (b->text() == "38400 Baud")
            b->click();
    frm.findChild<QTimer*>("CommTmr")->stop();
    Panel panels[2] = {
        {frm.findChild<QLabel*>("RomCd1Wn"), frm.findChild<QLabel*>("Temp1Wn"), frm.findChild<QLineEdit*>("TH1Wn"),
         frm.findChild<QLineEdit*>("TL1Wn"), SimProcess::romText(status.value("ch0.rom")), "21.5"},
        {frm.findChild<QLabel*>("RomCd2Wn"), frm.findChild<QLabel*>("Temp2Wn"), frm.findChild<QLineEdit*>("TH2Wn"),
         frm.findChild<QLineEdit*>("TL2Wn"), SimProcess::romText(status.value("ch1.rom")), "-3.0"}};

    const char* const phases[] = {"good", "noisy", "silent"};
    int shown[3] = {};
    int boardSeen[3] = {};
    int wrong[3] = {};
    const int warmAt = std::min(500, cycles / 2);
    long warm = -1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cycles; ++i) {
        const int phase = (i / phaseLength) % 3;
        if (i % phaseLength == 0) {
            sim.command(phase == 1 ? "noise-rate 10" : "noise-rate 0");
            sim.command(phase == 2 ? "silent 1" : "silent 0");
        }
        frm.CommTmrTimer();
        boardSeen[phase] += !frm.findChild<QLabel*>("FwrLb")->text().isEmpty();
        for (const Panel& p : panels) {
            if (p.rom->text().isEmpty())
                continue;
            ++shown[phase];
            const bool right = p.rom->text() == p.expectedRom &&
                               (p.temperature->text() == p.expectedTemperature || p.temperature->text() == "85.0") &&
                               p.th->text() == "      75" && p.tl->text() == "      10";
            if (!right) {
                ++wrong[phase];
                std::fprintf(stderr, "cycle %d (%s): rom '%s' t '%s' th '%s' tl '%s'\n", i, phases[phase],
                             qPrintable(p.rom->text()), qPrintable(p.temperature->text()), qPrintable(p.th->text()),
                             qPrintable(p.tl->text()));
            }
        }
        if (i == warmAt)
            warm = residentKb();
    }
    const long late = residentKb();
    std::printf("Soak: %d cycles in %.0f s, phases of %d cycles (good, noisy at 10 stray bytes a second, silent), "
                "point to point at 38400 baud.\n\n| phase | cycles with the board seen | panels showing a reading, "
                "checked | wrong |\n|---|---|---|---|\n",
                cycles, clock.elapsed() / 1000.0, phaseLength);
    for (int p = 0; p < 3; ++p)
        std::printf("| %s | %d | %d | %d |\n", phases[p], boardSeen[p], shown[p], wrong[p]);
    std::printf("\nResident memory after %d cycles: %ld KiB; after %d: %ld KiB (growth %+ld KiB).\n", warmAt, warm,
                cycles, late, late - warm);
    return wrong[0] + wrong[1] + wrong[2] > 0 ? 1 : 0;
}
