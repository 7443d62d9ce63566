// Who holds an MQTT node: what a watch answers when asked whether the node is taken, and that answer read back.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace es1wr {

struct MqttPresence {
    QString client; // the MQTT client id
    QString host;   // the machine's host name
    qint64 pid = 0;
    QDateTime since;    // when it took the node
    QStringList boards; // the keys of the boards it polls
    QString token;      // random, made at start: tells two watches apart whatever else they share

    static constexpr qsizetype kLongest = 4096; // bytes; a longer answer is no answer of ours

    // This process, polling these boards, from now.
    static MqttPresence ofThisProcess(const QString& client, const QStringList& boards);
    // {"client":"es1wr-hall-4711","host":"cellar","pid":4711,"since":"2026-12-16T17:02:11.250Z","boards":["130"],
    //  "token":"9f0c…"}
    QByteArray payload() const;
    // An answer as another client sent it; nothing for what is no such object. Texts are kept as sent: describe()
    // makes them safe to show.
    static std::optional<MqttPresence> parse(const QByteArray& payload);
    // "es1wr-cli on cellar (process 4711), since 2026-12-16 17:02:11 UTC, polling board 130": what came from the
    // network cut short and stripped of control characters.
    QString describe() const;
    // Of two watches found holding one node, the one that came later gives way: true when this one came before
    // other (an earlier start, or at the same time the smaller token). An answer that says less comes first.
    bool before(const MqttPresence& other) const;
};

} // namespace es1wr
