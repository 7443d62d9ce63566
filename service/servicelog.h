// Logging category of the local socket that serves a held line: es1wr.service.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcService)
} // namespace es1wr
