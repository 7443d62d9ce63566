// A point in time as the command line gives it: now, a time ago, or an ISO 8601 date and time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/timeargument.h"

#include <QDateTime>
#include <QRegularExpression>

namespace es1wr {

std::optional<qint64> TimeArgument::parse(const QString& text, qint64 nowMsecs) {
    const QString t = text.trimmed();
    if (t == QStringLiteral("now"))
        return nowMsecs;
    static const QRegularExpression kAgo(QStringLiteral("^-?([0-9]{1,9})([smhdw])$"));
    if (const auto m = kAgo.match(t); m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        const QChar unit = m.captured(2).front();
        const qint64 seconds = unit == u's'   ? 1
                               : unit == u'm' ? 60
                               : unit == u'h' ? 3600
                               : unit == u'd' ? 86400
                                              : 604800;
        return nowMsecs - n * seconds * 1000;
    }
    // Digits, dashes, colons, a T or a space, a fraction, and Z or an offset: nothing else reaches the parser.
    static const QRegularExpression kIso(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2}(\\.[0-9]{1,3})?)?(Z|[+-][0-9]{2}:?[0-9]{2})?)?$"));
    if (!kIso.match(t).hasMatch())
        return std::nullopt;
    QString iso = t;
    if (iso.size() > 10)
        iso[10] = u'T';
    else
        iso += QStringLiteral("T00:00:00");
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return when.toMSecsSinceEpoch();
}

} // namespace es1wr
