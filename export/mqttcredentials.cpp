// The user name and password for the broker: from a file of the user's, systemd's credential, or the environment.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttcredentials.h"

#include "export/regularfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace es1wr {

namespace {
// Both the user's file and systemd's credential are read under this one limit, in readSmall().
constexpr qint64 kLongest = 4096;

// Splitting "user\npass\n" gives three pieces; the empty last one is dropped, which leaves two
// lines. An empty text gives one empty line and so a valid result without a user name: no
// credentials is not an error here.
std::optional<MqttCredentials> parse(const QByteArray& text, const QString& path, QString* why) {
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast(); // the newline that ends the last line
    // One carriage return goes from each line's end, so a file with CRLF endings reads the same.
    // Spaces stay, since they may belong to the password.
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.size() > 2) {
        *why = QStringLiteral("%1 has more than two lines: the user name, then the password").arg(path);
        return std::nullopt;
    }
    MqttCredentials c;
    // value() yields an empty array for a line that is not there, so a file with just a user name
    // passes.
    c.username = QString::fromUtf8(lines.value(0));
    c.password = QString::fromUtf8(lines.value(1));
    // MQTT 3.1.1 does not allow a password without a user name.
    if (c.username.isEmpty() && !c.password.isEmpty()) {
        *why = QStringLiteral("%1 has a password but no user name on its first line").arg(path);
        return std::nullopt;
    }
    return c;
}

std::optional<QByteArray> readSmall(const QString& path, QString* why) {
    QString reason;
    auto text = RegularFile::read(path, kLongest, &reason);
    if (!text)
        *why = QStringLiteral("cannot read %1: %2").arg(path, reason);
    return text;
}
} // namespace

std::optional<MqttCredentials> MqttCredentials::fromFile(const QString& path, QString* why) {
    struct stat st {};
    // stat() follows symbolic links, so the type and mode tested below are those of the link's
    // target.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("%1 is not a plain file").arg(path);
        return std::nullopt;
    }
    // Mode 0640 leaves 040 under this mask and is refused; 0600 and 0400 leave 0. The owner's own
    // bits are not looked at.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *why = QStringLiteral("%1 may be read or changed by its group or others (mode %2), and it holds a password: "
                              "chmod 600 it")
                   .arg(path)
                   .arg(st.st_mode & 07777, 4, 8, QChar(u'0'));
        return std::nullopt;
    }
    const auto text = readSmall(path, why);
    return text ? parse(*text, path, why) : std::nullopt;
}

// Two kinds of nothing must be kept apart: nullopt is an error and ends the search, while a result
// with an empty user name means connecting without one. A file that was named settles the matter:
// neither its failure nor its being empty leads on to the other sources.
std::optional<MqttCredentials> MqttCredentials::find(const QString& file, QString* why) {
    if (!file.isEmpty())
        return fromFile(file, why);
    const QString systemd = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (!systemd.isEmpty() && QFile::exists(QDir(systemd).filePath(QStringLiteral("mqtt")))) {
        const QString path = QDir(systemd).filePath(QStringLiteral("mqtt"));
        // This goes through readSmall() and not fromFile(), so the mode test for the user's own
        // files does not apply to what systemd set up. A credential that exists but cannot be read
        // or parsed is an error, not a reason to try the environment.
        const auto text = readSmall(path, why);
        if (!text)
            return std::nullopt;
        const auto c = parse(*text, path, why);
        if (!c)
            return std::nullopt;
        if (!c->username.isEmpty()) // without one, it is the unit's default: none
            return c;
    }
    MqttCredentials c;
    c.username = qEnvironmentVariable("ES1WR_MQTT_USERNAME");
    c.password = qEnvironmentVariable("ES1WR_MQTT_PASSWORD");
    // With neither variable set, the result is empty and still a success.
    if (c.username.isEmpty() && !c.password.isEmpty()) {
        *why = QStringLiteral("ES1WR_MQTT_PASSWORD is set but ES1WR_MQTT_USERNAME is not");
        return std::nullopt;
    }
    return c;
}

} // namespace es1wr
