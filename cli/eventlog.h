// watch's events: told on stderr in one form, and handed to the --on-event command.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"

namespace es1wr {

class EventCommand;

// A sink of the line's companions: it takes the events their detector made, and nothing of the cycles.
class EventLog : public CycleSink {
public:
    // command: where events also go (none without --on-event); it must outlive this sink.
    explicit EventLog(EventCommand* command = nullptr) : m_command(command) {}

    void cycle(const CycleResult&) override {}
    void sensorEvents(const std::vector<SensorEvent>& events) override;

    // The line on stderr: what happened in words, a colon, then every detail as key=value in a fixed order
    // ("board 130, channel 1: alarm: event=alarm-on time=... board=130 ..."). A value with a space, a quote, a
    // backslash, an equals sign or a control character is quoted, with \" \\ \n \t and \xHH inside.
    static QString line(const SensorEvent& event);

private:
    EventCommand* m_command;
};

} // namespace es1wr
