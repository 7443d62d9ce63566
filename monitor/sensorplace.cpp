// Where a sensor was read: the line (port, device, link settings), the board's address, the channel and its ROM code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensorplace.h"

#include "monitor/linktexts.h"

namespace es1wr {

bool SensorPlace::same(const SensorPlace& o) const {
    return change(o).isEmpty();
}

QString SensorPlace::change(const SensorPlace& now) const {
    if (link.port != now.link.port || device != now.device)
        return QStringLiteral("it was confirmed on %1, this cycle read %2")
            .arg(LinkTexts::port(link.port, device), LinkTexts::port(now.link.port, now.device));
    if (link.mode != now.link.mode || link.baud != now.link.baud)
        return QStringLiteral("the link settings changed since it was confirmed");
    if (link.masterSlave() && link.slaveAddress != now.link.slaveAddress)
        return QStringLiteral("it was confirmed on board %1, this cycle read board %2")
            .arg(link.slaveAddress)
            .arg(now.link.slaveAddress);
    if (channel != now.channel)
        return QStringLiteral("it was confirmed on channel %1, this cycle read channel %2")
            .arg(channel + 1)
            .arg(now.channel + 1);
    if (rom != now.rom)
        return QStringLiteral("it was confirmed on sensor %1, the line holds sensor %2 now")
            .arg(rom.name(), now.rom.name());
    return {};
}

} // namespace es1wr
