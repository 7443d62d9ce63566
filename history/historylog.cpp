// Logging of the history: the category es1wr.history.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historylog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcHistory, "es1wr.history")
}
