// Which board a result is of: the device its line stands for, the link mode, and its address on a bus.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace es1wr {

struct BoardId {
    QString device;      // as the link library reports it for the port (empty: the line cannot tell)
    int32_t port = 1;    // 1..4, the port the device was opened as
    LinkSettings::Mode mode = LinkSettings::Mode::PointToPoint;
    int32_t address = 0; // the slave address on a bus; 0 point to point, where the address plays no part

    // The board polled with these settings through the device.
    static BoardId of(const LinkSettings& link, const QString& device = QString()) {
        return {device, link.port, link.mode, link.masterSlave() ? link.slaveAddress : 0};
    }
    bool masterSlave() const { return mode != LinkSettings::Mode::PointToPoint; }
    // The board's name in MQTT topics and metric labels: its address on a bus, "p2p" point to point.
    QString key() const { return masterSlave() ? QString::number(address) : QStringLiteral("p2p"); }
    // The board as a person reads it: "board 130" on a bus, "the board" point to point.
    QString name() const {
        return masterSlave() ? QStringLiteral("board %1").arg(address) : QStringLiteral("the board");
    }
    // The same board as far as its key and name go, whatever device the line was opened on.
    bool sameKey(const BoardId& o) const { return key() == o.key(); }

    bool operator==(const BoardId&) const = default;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::BoardId)
