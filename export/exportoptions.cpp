// The exporters' options read from their command-line forms: a broker's URL, the metrics' [address:]port.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/exportoptions.h"

#include <QHostAddress>
#include <QUrl>

namespace es1wr {

bool MqttOptions::parseUrl(const QString& text, MqttOptions* options, QString* why) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *why = QStringLiteral("must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '%1'").arg(text);
        return false;
    }
    // A password in a URL ends up in the process list and in shell histories.
    if (!url.userInfo().isEmpty()) {
        *why = QStringLiteral("no user or password in the URL: put them in a --mqtt-credentials file");
        return false;
    }
    if (url.host().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment()) {
        *why = QStringLiteral("must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '%1'").arg(text);
        return false;
    }
    const bool tls = scheme == QLatin1String("mqtts");
    const int port = url.port(tls ? 8883 : 1883);
    if (port < 1 || port > 65535) {
        *why = QStringLiteral("the port must be 1..65535, not '%1'").arg(text);
        return false;
    }
    options->host = url.host();
    options->port = port;
    options->tls = tls;
    return true;
}

bool MetricsOptions::parse(const QString& text, MetricsOptions* options, QString* why) {
    QString address = QStringLiteral("127.0.0.1");
    QString port = text;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        address = text.left(colon);
        port = text.mid(colon + 1);
        if (address.startsWith(u'[') && address.endsWith(u']'))
            address = address.mid(1, address.size() - 2);
        else if (address.contains(u':'))
            address.clear(); // an IPv6 address without brackets: its last group would pass for the port
    }
    const QHostAddress host(address);
    if (host.isNull()) {
        *why = QStringLiteral("must be [ADDRESS:]PORT with an IPv4 address or an IPv6 one in brackets, not '%1'")
                   .arg(text);
        return false;
    }
    bool ok = false;
    const int n = port.toInt(&ok);
    if (!ok || n < 0 || n > 65535) {
        *why = QStringLiteral("the port must be 0..65535, not '%1'").arg(text);
        return false;
    }
    options->address = host.toString();
    options->port = static_cast<uint16_t>(n);
    return true;
}

} // namespace es1wr
