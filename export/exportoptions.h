// What the exporters of es1wr-cli watch are asked for, as values: the MQTT broker and topics, the metrics listener.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace es1wr {

struct MqttOptions {
    QString host; // empty: no MQTT
    int port = 1883;
    bool tls = false; // mqtts://
    QString cafile;   // with TLS: the CA the broker's certificate is checked against; empty: the system's
    QString node;     // this watch's name in topics and unique ids
    QString prefix = QStringLiteral("es1wr"); // topics: PREFIX/NODE/...
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString credentials;   // a file: the user name on its first line, the password on its second
    bool allowSet = false; // threshold writes from the number entities' command topics

    bool enabled() const { return !host.isEmpty(); }
    // mqtt://HOST[:PORT] or mqtts://HOST[:PORT], nothing else (no user, password, path or query): host, port and
    // tls set; false (and why) otherwise.
    static bool parseUrl(const QString& url, MqttOptions* options, QString* why);
};

struct MetricsOptions {
    std::optional<uint16_t> port; // empty: no metrics; 0: any free port (told on stderr)
    QString address = QStringLiteral("127.0.0.1");
    // How many listeners of the watch (metrics, page) split the connections its descriptors allow.
    unsigned share = 1;

    bool enabled() const { return port.has_value(); }
    // [ADDRESS:]PORT, an IPv6 address in brackets: address and port set; false (and why) otherwise.
    static bool parse(const QString& text, MetricsOptions* options, QString* why);
};

} // namespace es1wr
