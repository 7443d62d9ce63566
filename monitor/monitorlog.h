// Logging category of the board monitor: es1wr.monitor.
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)
} // namespace es1wr
