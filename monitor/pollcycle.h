// The poll cycle: drives the board through the link and puts what it learns into the window.
#pragma once

#include "boardcommands.h"
#include "linksettings.h"
#include "linktransport.h"
#include "monitorview.h"
#include "sensordata.h"

#include <array>
#include <cstdint>

class LinkPort;

class PollCycle {
public:
    PollCycle(LinkPort& port, LinkSettings& settings, const MonitorView& view);

    // The handler of CommTmr: one whole cycle. CommTmr is off while it runs and is armed again at its end,
    // also when something unexpected escapes the cycle.
    void CommTmrTimer();

    // Puts the channel's SensorData of this cycle into its panel.
    void ShowSensor(uint8_t channel);

    bool running() const { return m_running; }
    LinkTransport& transport() { return m_transport; }
    std::array<SensorData, 2>& sensors() { return m_sensor; }

private:
    void runCycle();
    // Data byte k of the nibble reply in CommBuf.
    uint8_t dataByte(int k) const;
    void pollChannel(uint8_t channel);
    void writePendingThresholds(uint8_t channel);

    LinkSettings& m_settings;
    const MonitorView& m_view;
    LinkTransport m_transport;
    BoardCommands m_commands;
    std::array<SensorData, 2> m_sensor{};
    bool m_running = false;
};
