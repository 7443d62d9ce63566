// Logging categories of the link.
#include "link/linklog.h"

namespace es1wr {
Q_LOGGING_CATEGORY(lcLink, "es1wr.link", QtInfoMsg)
// QT_LOGGING_RULES="es1wr.link.frames.debug=true" dumps every request and reply.
Q_LOGGING_CATEGORY(lcFrames, "es1wr.link.frames", QtInfoMsg)
} // namespace es1wr
