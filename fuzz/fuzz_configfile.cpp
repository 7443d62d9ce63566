// Fuzzes the watch's configuration file: whatever the text, the options it gives are known ones, and written back
// as a file they read the same.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/configfile.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using namespace es1wr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QList<ConfigFile::Option> kKnown{
        {"device", true}, {"baud", true}, {"mqtt", true}, {"fahrenheit", false}, {"mqtt-allow-set", false}};
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString why;
    const auto args = ConfigFile::parse(text, QStringLiteral("f.conf"), kKnown, &why);
    FUZZ_CHECK(args.has_value() == why.isEmpty());
    if (!args) {
        FUZZ_CHECK(why.startsWith(QStringLiteral("f.conf:")));
        return 0;
    }
    QByteArray again;
    for (const QString& arg : *args) {
        FUZZ_CHECK(arg.startsWith(QStringLiteral("--")));
        const QString name = arg.mid(2).section(u'=', 0, 0);
        const auto known = std::find_if(kKnown.begin(), kKnown.end(), [&](const auto& o) { return o.name == name; });
        FUZZ_CHECK(known != kKnown.end());
        FUZZ_CHECK(known->takesValue == arg.contains(u'='));
        again +=
            (known->takesValue ? name + QStringLiteral(" = ") + arg.section(u'=', 1) : name + QStringLiteral(" = true"))
                .toUtf8() +
            '\n';
    }
    const auto reread = ConfigFile::parse(again, QStringLiteral("f.conf"), kKnown, &why);
    FUZZ_CHECK(reread && *reread == *args);
    return 0;
}
