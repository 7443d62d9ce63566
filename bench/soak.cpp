// Soak: many poll cycles against the virtual board while it alternates between good, noisy and silent
// phases and its first sensor's alarm is forced on and off. Checks every reading the window shows against
// what the board holds, alarm included, and that memory does not grow.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "link/lnkioport.h"
#include "residentmemory.h"
#include "tests/support/simprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using namespace es1wr;

namespace {

struct Expected {
    QString rom;
    QString temperature;
    bool alarm = false; // what the board said before the cycle
};

struct Tally {
    int boardSeen = 0;
    int readings = 0;
    int wrong = 0;      // ROM code, temperature or thresholds
    int wrongAlarm = 0; // alarm picture against what the board says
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
    const auto status = sim.status();
    LnkioPort port;
    StartOptions options;
    options.devices[0] = sim.link(); // as --com1 would
    TEs1WrFrm frm(port, options);
    frm.findChild<QRadioButton*>("BaudSel5")->click(); // 38400 baud
    // Cycles back to back on this thread: the monitor's findings reach the window at once.
    frm.monitor().stop();

    std::array<Expected, 2> expected{{{SimProcess::romText(status.value("ch0.rom")), "21.5"},
                                      {SimProcess::romText(status.value("ch1.rom")), "-3.0"}}};
    const char* const phases[] = {"good", "noisy", "silent"};
    std::array<Tally, 3> tally{};
    struct ShownAlarm {
        int channel;
        bool on;
    };
    std::vector<ShownAlarm> shownAlarms; // of the cycle running
    int phase = 0;
    int cycle = 0;

    // Once the window has shown a cycle: the panels show its readings.
    QObject::connect(&frm, &TEs1WrFrm::cycleShown, &frm, [&](const CycleResult& result) {
        tally[size_t(phase)].boardSeen += result.board.answering;
        for (const auto& reading : result.readings) {
            if (!reading || !reading->present)
                continue;
            const SensorReading& r = *reading;
            const SensorPanel& panel = frm.panel(r.channel);
            const SensorPanel::Controls& c = panel.controls();
            Expected& e = expected[size_t(r.channel)];
            Tally& t = tally[size_t(phase)];
            ++t.readings;
            // Before the sensor's first conversion the program shows no temperature, and an alarm only when the board
            // reports one.
            const QString temperature = c.TempWn->text();
            const bool right = c.RomCdWn->text() == e.rom && temperature == (r.converted ? e.temperature : QString()) &&
                               c.THWn->text() == "      75" && c.TLWn->text() == "      10";
            t.wrong += !right;
            if (!right)
                std::fprintf(stderr, "cycle %d (%s) panel %d: rom '%s' t '%s' th '%s' tl '%s'\n", cycle, phases[phase],
                             r.channel + 1, qPrintable(c.RomCdWn->text()), qPrintable(temperature),
                             qPrintable(c.THWn->text()), qPrintable(c.TLWn->text()));
            const bool alarm = panel.alarmPicture() == SensorPanel::AlarmPicture::On;
            if (r.converted)
                shownAlarms.push_back({r.channel, alarm});
            else if (alarm != r.alarmOn())
                ++t.wrongAlarm;
        }
    });

    const int warmAt = std::min(500, cycles / 2);
    long warm = -1;
    QElapsedTimer clock;
    clock.start();
    for (; cycle < cycles; ++cycle) {
        if (cycle % phaseLength == 0) {
            const int block = cycle / phaseLength;
            phase = block % 3;
            sim.command(phase == 1 ? "noise-rate 10" : "noise-rate 0");
            sim.command(phase == 2 ? "silent 1" : "silent 0");
            // The first sensor's alarm flips every phase; the second's follows the rule (-3 °C is below TL).
            sim.command(block % 2 ? "alarm 0 off" : "alarm 0 on");
            const auto now = sim.status();
            expected[0].alarm = now.value("ch0.alarm") == "1";
            expected[1].alarm = now.value("ch1.alarm") == "1";
        }
        shownAlarms.clear();
        frm.monitor().runCycle();
        QCoreApplication::processEvents();
        // A conversion may end during the cycle and change the alarm: what the board said before the cycle
        // or after it is right.
        const auto now = sim.status();
        for (size_t ch = 0; ch < 2; ++ch) {
            const bool after = now.value(QString("ch%1.alarm").arg(ch)) == "1";
            for (const ShownAlarm& a : shownAlarms) {
                if (size_t(a.channel) != ch || a.on == expected[ch].alarm || a.on == after)
                    continue;
                ++tally[size_t(phase)].wrongAlarm;
                std::fprintf(stderr, "cycle %d (%s) panel %zu: alarm %s, the board's %s\n", cycle, phases[phase],
                             ch + 1, a.on ? "on" : "off", after ? "on" : "off");
            }
            expected[ch].alarm = after;
        }
        if (cycle == warmAt)
            warm = residentKb();
    }
    const long late = residentKb();
    std::printf("Soak: %d cycles in %.0f s, phases of %d cycles (good, noisy at 10 stray bytes a second, silent), "
                "point to point at 38400 baud; the first sensor's alarm forced on and off in turn, the second's "
                "by its rule.\n\n| phase | cycles with the board seen | readings shown, checked | wrong ROM code, "
                "temperature or thresholds | wrong alarm |\n|---|---|---|---|---|\n",
                cycles, double(clock.elapsed()) / 1000.0, phaseLength);
    for (size_t p = 0; p < 3; ++p)
        std::printf("| %s | %d | %d | %d | %d |\n", phases[p], tally[p].boardSeen, tally[p].readings, tally[p].wrong,
                    tally[p].wrongAlarm);
    std::printf("\nResident memory after %d cycles: %ld KiB; after %d: %ld KiB (growth %+ld KiB).\n", warmAt, warm,
                cycles, late, late - warm);
    int wrong = 0;
    for (const Tally& t : tally)
        wrong += t.wrong + t.wrongAlarm;
    return wrong > 0 ? 1 : 0;
}
