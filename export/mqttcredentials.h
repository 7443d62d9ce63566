// The user name and password for the broker: from a file of the user's, systemd's credential, or the environment.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace es1wr {

struct MqttCredentials {
    QString username; // empty: connect without a user name
    QString password;

    // The file holds the user name on its first line and the password on its second (each line as it is, without
    // its newline), or nothing. It must be a regular file that neither its group nor others may read or write: it
    // holds a password. Nothing when it cannot be used; why says why, never what the file holds.
    static std::optional<MqttCredentials> fromFile(const QString& path, QString* why);
    // Where the credentials come from, the first that has some:
    // the file of --mqtt-credentials; systemd's credential "mqtt" ($CREDENTIALS_DIRECTORY/mqtt, which systemd keeps
    // private to the service) when it has a user name; ES1WR_MQTT_USERNAME and ES1WR_MQTT_PASSWORD.
    static std::optional<MqttCredentials> find(const QString& file, QString* why);
};

} // namespace es1wr
