// A watch's options from a file, one "option = value" a line, as a service starts it (--config).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/configfile.h"

#include "export/regularfile.h"
#include "monitor/outsidetext.h"

#include <QHash>

namespace es1wr {

std::optional<QStringList> ConfigFile::arguments(const QString& path, const QList<Option>& known, QString* why) {
    QString reason;
    const auto text = RegularFile::read(path, kLongest, &reason);
    if (!text) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, reason);
        return std::nullopt;
    }
    return parse(*text, path, known, why);
}

std::optional<QStringList> ConfigFile::parse(const QByteArray& text, const QString& name, const QList<Option>& known,
                                             QString* why) {
    QStringList args;
    QHash<QString, int> seen; // option → the line it was on
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const auto fail = [&](const QString& reason) {
            *why = QStringLiteral("%1:%2: %3").arg(name, QString::number(number), reason);
            return std::nullopt;
        };
        // A value goes on as a C string: a NUL would cut it short of what the file says.
        if (lines[i].contains('\0'))
            return fail(QStringLiteral("a NUL byte in the line"));
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return fail(QStringLiteral("not 'option = value'"));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const auto option = std::find_if(known.begin(), known.end(), [&key](const Option& o) { return o.name == key; });
        if (option == known.end())
            return fail(QStringLiteral("unknown option '%1'").arg(OutsideText::printable(key.left(64))));
        if (seen.contains(key))
            return fail(QStringLiteral("%1 again (first on line %2)").arg(key, QString::number(seen.value(key))));
        seen.insert(key, number);
        if (!option->takesValue) {
            if (value == QStringLiteral("true"))
                args << QStringLiteral("--") + key;
            else if (value != QStringLiteral("false"))
                return fail(QStringLiteral("%1 is true or false, not '%2'").arg(key, value.left(64)));
            continue;
        }
        if (value.isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(key));
        args << QStringLiteral("--%1=%2").arg(key, value);
    }
    return args;
}

} // namespace es1wr
