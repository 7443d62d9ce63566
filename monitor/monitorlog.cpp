// Logging category of the board monitor.
#include "monitor/monitorlog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcMonitor, "es1wr.monitor", QtInfoMsg)
} // namespace es1wr
