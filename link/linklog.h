// Logging categories of the link: es1wr.link (status changes), es1wr.link.frames (every frame in hex, off by default).
#pragma once

#include <QLoggingCategory>

namespace es1wr {
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcFrames)
} // namespace es1wr
