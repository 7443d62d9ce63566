// What the MQTT exporter publishes, as JSON: a channel's state, a threshold command's result, and the Home
// Assistant discovery configs of a board's entities.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/mqtttopics.h"
#include "link/firmwarerelease.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdresult.h"

#include <QByteArray>

#include <QList>

#include <QString>
#include <array>
#include <utility>
#include <vector>

#include <optional>

namespace es1wr {

class MqttPayloads {
public:
    struct Message {
        QString topic;
        QByteArray payload; // empty: deletes a retained message (a discovery config: the entity)
    };

    // {"time":…,"present":true,"rom":"10-…","temperature":21.5,"alarm":false,"th":75,"tl":10,"name":"Freezer"};
    // the values of an absent sensor are null, as are a temperature before the first conversion, an alarm not known
    // yet and the name of a sensor that has none.
    static QByteArray state(const SensorReading& reading);
    // The state's values, each for a topic of its own, as plain text (true/false, numbers, the ROM code); only
    // those the reading has: no temperature of a sensor that has not converted, no alarm not known yet, nothing
    // but present of an empty line.
    static std::vector<std::pair<QString, QByteArray>> values(const SensorReading& reading);
    // {"outcome":"written","th":30,"tl":10}, or "refused"/"dropped" with a "reason".
    static QByteArray result(const ThresholdResult& result);
    static QByteArray refused(const QString& reason);

    // The board as a Home Assistant device: per channel a temperature sensor, an alarm binary sensor and TH and TL,
    // as number entities when writes are allowed and as sensors when not (the other kind's configs are deleted, so
    // a restart with the other choice leaves no entity behind). The device's software version is the board's
    // firmware release, when known. A channel's entities are named after its sensor's name (sensorNames), "Channel n"
    // while it has none; their unique_ids stay those of the board and channel, so a new name renames them.
    static QList<Message> discovery(const MqttTopics& topics, const QString& board, const QString& deviceName,
                                    const std::optional<FirmwareRelease>& release, bool allowSet,
                                    const std::array<QString, 2>& sensorNames = {});
};

} // namespace es1wr
