// A list of slave addresses as the command line gives it: "130,131,140-142".
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/addresslist.h"

#include <algorithm>

namespace es1wr {

namespace {
std::optional<int32_t> address(const QString& text) {
    bool ok = false;
    // Decimal digits only: no sign, no spaces, no "0x".
    const bool digits =
        !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int value = digits ? text.toInt(&ok, 10) : 0;
    if (!ok || !LinkSettings::validAddress(value))
        return std::nullopt;
    return value;
}
} // namespace

std::optional<QList<int32_t>> AddressList::parse(const QString& text, QString* why) {
    QList<int32_t> list;
    for (const QString& item : text.split(u',')) {
        const qsizetype dash = item.indexOf(u'-');
        const auto low = address(dash < 0 ? item : item.left(dash));
        const auto high = dash < 0 ? low : address(item.mid(dash + 1));
        if (!low || !high || *low > *high) {
            if (why)
                *why = QStringLiteral("'%1' is no address 128..255 or range LOW-HIGH of them").arg(item);
            return std::nullopt;
        }
        for (int32_t a = *low; a <= *high; ++a)
            if (!list.contains(a))
                list.append(a);
    }
    return list;
}

QList<int32_t> AddressList::all() {
    QList<int32_t> list;
    for (int32_t a = kFirst; a <= kLast; ++a)
        list.append(a);
    return list;
}

} // namespace es1wr
