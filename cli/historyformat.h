// The rows and events of the history as text for people, JSON (one object a line) or CSV (with a header line).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "cli/clioptions.h"
#include "history/historyrecord.h"
#include "monitor/sensornames.h"

#include <memory>

namespace es1wr {

class HistoryFormat {
public:
    // names: the sensors' and boards' names now (a sensor's name follows its ROM code into the past rows too).
    HistoryFormat(CliOptions::Format format, bool fahrenheit, std::shared_ptr<const SensorNames> names = {})
        : m_format(format), m_fahrenheit(fahrenheit),
          m_names(names ? std::move(names) : std::make_shared<const SensorNames>()) {}

    QString rowHeader() const;
    QString row(const HistoryRow& r) const;
    QString eventHeader() const;
    QString event(const HistoryEvent& e) const;

private:
    QString time(qint64 msecs) const;
    QString temperature(double celsius) const;
    QString boardName(const BoardKey& board) const { return m_names->board(0, board.device, board.address); }

    CliOptions::Format m_format;
    bool m_fahrenheit;
    std::shared_ptr<const SensorNames> m_names;
};

} // namespace es1wr
