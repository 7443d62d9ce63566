// Reads the rows of a history chart off the GUI thread and builds its lines: the whole range when the range or the
// chart's width changes, otherwise only the rows after the last one it has.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyseries.h"
#include "history/historystore.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace es1wr {

class HistoryChartReader : public QObject {
    Q_OBJECT
public:
    enum class Range { Hour, Day, Week, All };

    struct Request {
        quint64 generation = 0;
        // None: the smallest of 1 h, 24 h and 7 d that holds the sensor's rows, so that the minutes of a new store
        // are a curve and not a sliver at the edge of a day.
        std::optional<Range> range;
        std::optional<std::pair<qint64, qint64>> zoom; // [from, to) in UTC milliseconds, instead of the range
        int columns = 1;                               // of the plot area
        bool whole = false;                            // read the whole range again
    };
    struct Answer {
        quint64 generation = 0;
        Range range = Range::Hour;
        std::optional<HistorySeries> series; // none when the store cannot be opened
        QString rom;                         // of the last row with a sensor
        QString problem;                     // why nothing, or not everything, is drawn
        qint64 rowsRead = 0;                 // rows this read took from the store
    };

    // latest: the generation of the newest request; reading for an older one stops and answers nothing.
    HistoryChartReader(const QString& path, const BoardKey& board, int channel,
                       std::shared_ptr<const std::atomic<quint64>> latest);
    ~HistoryChartReader() override;

    // On the reader's thread; answers with answered().
    void read(const Request& request);

signals:
    void answered(const es1wr::HistoryChartReader::Answer& answer);

private:
    bool superseded(quint64 generation) const { return m_latest->load(std::memory_order_relaxed) != generation; }
    Range openingRange(qint64 now);

    QString m_path;
    BoardKey m_board;
    int m_channel;
    std::shared_ptr<const std::atomic<quint64>> m_latest;
    HistoryStore m_store;

    // The lines of the range last read whole, kept open for newer rows over a quarter more than the range.
    std::optional<HistorySeries> m_open;
    Range m_openRange = Range::Hour;
    int m_openColumns = 0;
    qint64 m_openUntil = 0; // past this, the range is read whole again
    qint64 m_openFrom = 0;  // for the whole of the store's time
    qint64 m_lastRow = 0;   // the time of the newest row in m_open
    QString m_rom;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::HistoryChartReader::Answer)
