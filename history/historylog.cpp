// Logging of the history: the category es1wr.history.
#include "history/historylog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcHistory, "es1wr.history")
}
