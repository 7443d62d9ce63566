// An MQTT client for tests and benchmarks: subscribes to everything, keeps what comes with the time it came,
// publishes, and reconnects by itself after the broker went away.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

struct mosquitto;

class MqttProbe {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
        qint64 receivedUs = 0; // system clock, microseconds since the epoch
    };

    MqttProbe(int port, const QString& filter = QStringLiteral("#"));
    ~MqttProbe();

    bool connected() const;
    QList<Message> messages() const;
    // The newest payload on the topic, if any came.
    std::optional<QByteArray> last(const QString& topic) const;
    // Every payload on the topic, oldest first.
    QList<QByteArray> all(const QString& topic) const;
    void clear();
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false);

private:
    static void onConnect(mosquitto* m, void* self, int rc);
    static void onDisconnect(mosquitto* m, void* self, int rc);
    static void onMessage(mosquitto* m, void* self, const struct mosquitto_message* message);

    mosquitto* m_mosq = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_connected = false;
};
