// What the metrics say, kept from the readings as they come and written out as Prometheus text on request.
#pragma once

#include "link/linksettings.h"
#include "monitor/boardstatus.h"
#include "monitor/sensorreading.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace es1wr {

// Updated from the watch loop, read from the metrics server's thread.
class MetricsRegistry {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    explicit MetricsRegistry(const QList<LinkSettings>& boards);

    void boardStatus(const BoardStatus& status);
    void sensorReading(const SensorReading& reading);
    // The text exposition format: a family's HELP and TYPE once, before its samples; families without a sample
    // are left out. Values in base units (°C, seconds).
    QByteArray text() const;

    // A label value with \, " and newline escaped.
    static QString escapeLabel(const QString& value);

private:
    struct Board {
        LinkSettings link;
        QString key;
        bool seen = false;
        bool answering = false;
        quint64 cycles = 0;
        quint64 unanswered = 0;
        std::optional<FirmwareRelease> release;
        // Of a board that answers: the last reading of each channel (a failed read leaves the one before).
        std::array<std::optional<SensorReading>, 2> readings;
    };
    Board* find(const LinkSettings& link);

    mutable std::mutex m_mutex;
    std::vector<Board> m_boards;
};

} // namespace es1wr
