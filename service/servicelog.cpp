// Logging category of the local socket that serves a held line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/servicelog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcService, "es1wr.service", QtInfoMsg)
} // namespace es1wr
