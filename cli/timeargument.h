// A point in time as the command line gives it: "now", a time ago ("90s", "30m", "2h", "7d", "1w", a minus sign
// allowed), or an ISO 8601 date and time ("2026-12-16", "2026-12-16 06:30", "2026-12-16T06:30:00Z"), local time
// unless it names its offset.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace es1wr {

class TimeArgument {
public:
    // UTC milliseconds since the epoch; nothing when the text is no such time.
    static std::optional<qint64> parse(const QString& text, qint64 nowMsecs);
};

} // namespace es1wr
