// Whether the board answered a poll cycle, and its firmware release when it gave one.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/firmwarerelease.h"
#include "link/linksettings.h"

#include <QDateTime>
#include <QMetaType>

#include <optional>

namespace es1wr {

struct BoardStatus {
    bool answering = false;
    // Empty when the board answers but its release read failed: what was shown before still stands.
    std::optional<FirmwareRelease> release;
    QDateTime time;
    LinkSettings link;
    bool operator==(const BoardStatus&) const = default;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::BoardStatus)
