// Logging of the history: the category es1wr.history.
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
}
