// What the page shows of the line: the latest state of every board the watch polls, kept from its cycles, as the
// JSON of /api/v1/boards (the field names of --format json) and as the page's HTML, which holds the values
// themselves, so that a browser without scripts reads them too.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/firmwarerelease.h"
#include "link/linksettings.h"
#include "monitor/boardid.h"
#include "monitor/cyclesink.h"
#include "monitor/readfailure.h"
#include "monitor/sensorreading.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace es1wr {

class PageState : public CycleSink {
public:
    // boards: those the watch polls, in its order; history: whether the watch records a history (the page then
    // has charts).
    PageState(const QList<LinkSettings>& boards, bool history);

    // On the watch's thread, at the end of each board's cycle.
    void cycle(const CycleResult& result) override;

    // The index of the board the last cycle was of, or -1 when it was of none the page shows.
    int lastChanged() const { return m_lastChanged; }
    // /api/v1/boards: {"version","history","boards":[…]}.
    QByteArray json() const;
    // One board as an element of json()'s "boards".
    QByteArray boardJson(int index) const;
    // The whole page, with the current values.
    QByteArray html() const;

    // The board of an index, as its last cycle named it (its device once a cycle came).
    const BoardId& board(int index) const { return m_boards[static_cast<std::size_t>(index)].id; }
    int boards() const { return static_cast<int>(m_boards.size()); }

    // Text for HTML: & < > " ' as entities.
    static QString escaped(const QString& text);

private:
    struct Board {
        BoardId id;
        QString name;
        bool seen = false;
        bool answering = false;
        std::optional<FirmwareRelease> release;
        QDateTime time;     // of the last cycle
        QDateTime answered; // when it last answered
        // The last reading of each channel (a failed read or a silent board leaves it, said to be old).
        std::array<std::optional<SensorReading>, 2> last;
        std::array<std::optional<ReadFailure>, 2> failure; // of the last cycle
        QJsonObject json;                                  // as the last cycle left it
        QByteArray html;
    };
    void render(Board& b) const;
    QJsonObject sensorJson(const Board& b, int channel) const;

    std::vector<Board> m_boards;
    bool m_history;
    int m_lastChanged = -1;
};

} // namespace es1wr
