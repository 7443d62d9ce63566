// Text from outside (names, names-file keys, device paths, config values) as it may go into a log line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/outsidetext.h"

namespace es1wr {

QString OutsideText::printable(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // Cc: C0, DEL and C1 (ESC, CSI); Cf: the invisible ones that reorder or hide what follows (U+202E).
        const QChar::Category category = c.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format) {
            shown += c;
            continue;
        }
        const ushort code = c.unicode();
        shown += code < 0x100 ? QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u{%1}").arg(code, 4, 16, QLatin1Char('0'));
    }
    return shown;
}

} // namespace es1wr
