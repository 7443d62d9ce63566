// A watch's options from a file, one "option = value" a line, as a service starts it (--config).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace es1wr {

class ConfigFile {
public:
    struct Option {
        QString name;    // the long option's name, without "--"
        bool takesValue; // false: a switch, "true" or "false" in the file
    };
    static constexpr qint64 kLongest = 64 * 1024;

    // The options of the file as command-line arguments ("--baud=38400", "--mqtt-allow-set"), or nothing and why,
    // with the file's name and the line's number ("/etc/es1wr/hall.conf:3: unknown option 'baudrate'").
    static std::optional<QStringList> arguments(const QString& path, const QList<Option>& known, QString* why);
    // The same for text already read; name stands for the file in the reasons.
    static std::optional<QStringList> parse(const QByteArray& text, const QString& name, const QList<Option>& known,
                                            QString* why);
};

} // namespace es1wr
