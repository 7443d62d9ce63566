// A list of slave addresses as the command line gives it: "130,131,140-142".
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace es1wr {

class AddressList {
public:
    static constexpr int32_t kFirst = LinkSettings::kFirstAddress;
    static constexpr int32_t kLast = LinkSettings::kLastAddress;

    // Addresses and ranges LOW-HIGH (LOW <= HIGH), each 128..255, separated by commas; the addresses in the
    // order given, each once. Nothing when the text is not such a list; why says what is wrong.
    static std::optional<QList<int32_t>> parse(const QString& text, QString* why = nullptr);
    // 128..255, the whole bus.
    static QList<int32_t> all();
};

} // namespace es1wr
