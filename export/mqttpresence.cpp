// Who holds an MQTT node: what a watch answers when asked whether the node is taken, and that answer read back.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttpresence.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>

namespace es1wr {

namespace {
// A text from the network as a log line may show it: printable, without line breaks or escapes, 64 characters.
QString shown(const QString& text) {
    // The length is tested before a character is added, so a text of exactly 64 stays whole and
    // one of 65 ends in an ellipsis after 64. A character outside the basic plane is two
    // surrogates here, neither printable, and becomes two question marks.
    QString out;
    for (QChar c : text) {
        if (out.size() >= 64) {
            out += QStringLiteral("…");
            break;
        }
        out += c.isPrint() ? c : u'?';
    }
    return out.isEmpty() ? QStringLiteral("?") : out;
}
} // namespace

// Each call draws a new token and a new start time. A watch must therefore make its presence once
// and keep it, or it could not recognise its own answer or keep its place in before().
MqttPresence MqttPresence::ofThisProcess(const QString& client, const QStringList& boards) {
    MqttPresence p;
    p.client = client;
    p.host = QSysInfo::machineHostName();
    p.pid = QCoreApplication::applicationPid();
    p.since = QDateTime::currentDateTimeUtc();
    p.boards = boards;
    p.token = QString::number(QRandomGenerator::system()->generate64(), 16);
    return p;
}

// The start time is sent in UTC with milliseconds, the precision QDateTime holds, so parse() gets
// back the same instant and both sides of before() compare equal values.
QByteArray MqttPresence::payload() const {
    const QJsonObject o{{QStringLiteral("client"), client},
                        {QStringLiteral("host"), host},
                        {QStringLiteral("pid"), pid},
                        {QStringLiteral("since"), since.toUTC().toString(Qt::ISODateWithMs)},
                        {QStringLiteral("boards"), QJsonArray::fromStringList(boards)},
                        {QStringLiteral("token"), token}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<MqttPresence> MqttPresence::parse(const QByteArray& payload) {
    // Tested before the JSON is parsed, so an oversized payload costs no parsing.
    if (payload.size() > kLongest)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    // Only client is required. Other fields that are missing or of the wrong type fall back to
    // empty, 0 or an invalid time, which describe() leaves out or shows as "?".
    if (!o.value(QStringLiteral("client")).isString())
        return std::nullopt;
    MqttPresence p;
    p.client = o.value(QStringLiteral("client")).toString();
    p.host = o.value(QStringLiteral("host")).toString();
    p.pid = o.value(QStringLiteral("pid")).toInteger();
    p.since = QDateTime::fromString(o.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs);
    p.token = o.value(QStringLiteral("token")).toString();
    for (const QJsonValue& board : o.value(QStringLiteral("boards")).toArray())
        if (board.isString())
            p.boards << board.toString();
    return p;
}

// Both names go into a single arg() call, which replaces its places in one pass: a client id
// containing "%2" is not filled in a second time.
QString MqttPresence::describe() const {
    QString text = QStringLiteral("%1 on %2").arg(shown(client), shown(host));
    if (pid > 0)
        text += QStringLiteral(" (process %1)").arg(pid);
    if (since.isValid())
        text += QStringLiteral(", since %1 UTC").arg(since.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!boards.isEmpty()) {
        QStringList names;
        // At most 16 boards are named: of 20, the first 16 appear, followed by an ellipsis.
        for (const QString& b : boards.mid(0, 16))
            names << shown(b);
        text += (boards.size() == 1 ? QStringLiteral(", polling board ") : QStringLiteral(", polling boards ")) +
                names.join(QStringLiteral(", ")) + (boards.size() > 16 ? QStringLiteral(", …") : QString());
    }
    return text;
}

// Two watches that each compare themselves with the other reach opposite answers as long as their
// times or tokens differ, so just one gives way. Starts at 17:02:11.250 and 17:02:11.900 make the
// first one "before". Tokens are compared as text, not as numbers; any order will do that both
// sides share.
bool MqttPresence::before(const MqttPresence& other) const {
    if (!other.since.isValid() || other.token.isEmpty())
        return false;
    if (since != other.since)
        return since < other.since;
    return token < other.token;
}

} // namespace es1wr
