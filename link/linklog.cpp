// Logging categories of the link.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linklog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcLink, "es1wr.link", QtInfoMsg)
// QT_LOGGING_RULES="es1wr.link.frames.debug=true" dumps every request and reply.
Q_LOGGING_CATEGORY(lcFrames, "es1wr.link.frames", QtInfoMsg)
} // namespace es1wr
