// What is known of each board a front end polls, kept from its cycle results: one copy for every exporter.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/firmwarerelease.h"
#include "monitor/boardid.h"
#include "monitor/boardstatus.h"
#include "monitor/cyclesink.h"
#include "monitor/sensorreading.h"

#include <QString>

#include <array>
#include <map>
#include <optional>

namespace es1wr {

// Added as the first sink, so the others see it as the cycle left it. Boards are told apart by their key.
class BoardStates : public CycleSink {
public:
    struct State {
        bool seen = false; // a cycle of the board has been handed on
        bool answering = false;
        // The release the board last gave (a read that failed leaves the one before).
        std::optional<FirmwareRelease> release;
        // Of a board that answers: the last reading of each channel (a failed read leaves the one before); nothing
        // of a board that does not answer is current.
        std::array<std::optional<SensorReading>, 2> last;
    };

    void cycle(const CycleResult& result) override;
    // The same, piece by piece.
    void boardStatus(const QString& key, const BoardStatus& status);
    void sensorReading(const QString& key, const SensorReading& reading);

    // Empty until a cycle of the board came.
    const State* find(const QString& key) const;

private:
    std::map<QString, State> m_states;
};

} // namespace es1wr
