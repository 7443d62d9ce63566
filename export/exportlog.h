// Logging category of the exporters: es1wr.export.
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcExport)
} // namespace es1wr
