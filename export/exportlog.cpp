// Logging category of the exporters.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/exportlog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcExport, "es1wr.export", QtInfoMsg)
} // namespace es1wr
