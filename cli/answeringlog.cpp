// Says on stderr, once per change, when a board stops or starts answering.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/answeringlog.h"

#include "cli/clilog.h"

namespace es1wr {

void AnsweringLog::cycle(const CycleResult& result) {
    const bool now = result.answering();
    const auto [it, first] = m_answering.try_emplace(result.id.key(), now);
    const bool before = first ? !now : it->second;
    // The first cycle tells of a board that does not answer; one that answers is no news.
    if (before && !now)
        qCWarning(lcCli).noquote() << result.id.name() + QStringLiteral(" does not answer");
    else if (!first && !before && now)
        qCInfo(lcCli).noquote() << result.id.name() + QStringLiteral(" answers again");
    it->second = now;
}

} // namespace es1wr
