// Says on stderr, once per change, when a board stops or starts answering.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"

#include <QString>

#include <map>

namespace es1wr {

class AnsweringLog : public CycleSink {
public:
    void cycle(const CycleResult& result) override;

private:
    std::map<QString, bool> m_answering; // by board key, as last told
};

} // namespace es1wr
