// Where a sensor was read: the line (port, device, link settings), the board's address, the channel and its ROM code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "link/romcode.h"

#include <QString>

namespace es1wr {

// A threshold write goes only to the very sensor its values were confirmed on: same place, same ROM code.
struct SensorPlace {
    LinkSettings link;
    QString device; // the device the port stood for (empty when the line cannot tell)
    int channel = 0;
    RomCode rom;

    // The same sensor at the same place; the slave address counts in master-slave mode only.
    bool same(const SensorPlace& o) const;
    // What differs from now, in words ("it was confirmed on board 130, this cycle read board 131"); empty when
    // same().
    QString change(const SensorPlace& now) const;
};

} // namespace es1wr
