// The names of the history's event kinds.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecord.h"

#include <array>

namespace es1wr {

namespace {
// As the store keeps them: a reader skips the kinds it does not know.
constexpr std::array<const char*, 8> kKindNames{"board silent",       "board back",      "sensor gone", "sensor back",
                                                "thresholds written", "sensor replaced", "alarm on",    "alarm off"};
} // namespace

QString HistoryEvent::kindName(Kind kind) {
    return QString::fromLatin1(kKindNames[static_cast<size_t>(kind)]);
}

QString HistoryEvent::eventName(Kind kind) {
    return kindName(kind).replace(u' ', u'-');
}

std::optional<HistoryEvent::Kind> HistoryEvent::kindOf(const QString& name) {
    for (size_t i = 0; i < kKindNames.size(); ++i)
        if (name == QLatin1String(kKindNames[i]))
            return static_cast<Kind>(i);
    return std::nullopt;
}

} // namespace es1wr
