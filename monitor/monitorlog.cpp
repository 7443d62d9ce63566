// Logging category of the board monitor.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/monitorlog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcMonitor, "es1wr.monitor", QtInfoMsg)
} // namespace es1wr
