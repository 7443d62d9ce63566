// Logging category of the exporters.
#include "export/exportlog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcExport, "es1wr.export", QtInfoMsg)
} // namespace es1wr
