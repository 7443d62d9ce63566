// watch's events: told on stderr in one form, and handed to the --on-event command.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"
#include "monitor/eventdetector.h"

namespace es1wr {

class EventCommand;

class EventLog : public CycleSink {
public:
    // command: where events also go (none without --on-event); it must outlive this sink.
    explicit EventLog(EventCommand* command = nullptr) : m_command(command) {}

    void cycle(const CycleResult& result) override;

    // The line on stderr: what happened in words, a colon, then every detail as key=value in a fixed order
    // ("board 130, channel 1: alarm: event=alarm-on time=... board=130 ..."). A value with a space, a quote, a
    // backslash, an equals sign or a control character is quoted, with \" \\ \n \t and \xHH inside.
    static QString line(const SensorEvent& event);

private:
    EventDetector m_detector;
    EventCommand* m_command;
};

} // namespace es1wr
