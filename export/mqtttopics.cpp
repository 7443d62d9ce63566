// The MQTT topics of one watch: its status, each board's availability, states, command and result topics, and the
// Home Assistant discovery topics.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqtttopics.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace es1wr {

// BASE/130/ch1/th/set gives board "130", channel 0 and Threshold::High. A topic that differs in
// any level gives nothing.
std::optional<MqttTopics::Command> MqttTopics::parseCommand(const QString& topic) const {
    // BASE/BOARD/chN/th/set
    if (!topic.startsWith(m_base + u'/'))
        return std::nullopt;
    // The base is cut off before splitting, so a base with slashes of its own does not shift the
    // levels. Empty levels are kept: a trailing slash makes a fifth level and fails the count.
    const QStringList levels = topic.mid(m_base.size() + 1).split(u'/');
    if (levels.size() != 4 || levels[3] != QStringLiteral("set") || levels[0].isEmpty())
        return std::nullopt;
    Command c;
    c.board = levels[0];
    if (levels[1] == QStringLiteral("ch1"))
        c.channel = 0;
    else if (levels[1] == QStringLiteral("ch2"))
        c.channel = 1;
    else
        return std::nullopt;
    if (levels[2] == QStringLiteral("th"))
        c.which = Threshold::High;
    else if (levels[2] == QStringLiteral("tl"))
        c.which = Threshold::Low;
    else
        return std::nullopt;
    return c;
}

std::optional<QString> MqttTopics::discoveryBoard(const QString& topic) const {
    // DISCOVERY/COMPONENT/es1wr_NODE_BOARD/OBJECT/config
    if (!topic.startsWith(m_discovery + u'/'))
        return std::nullopt;
    const QStringList levels = topic.mid(m_discovery.size() + 1).split(u'/');
    // The device id of an empty board is the part that the node's device ids have in common, so
    // what follows it in the level is the board's key.
    const QString start = deviceId(QString());
    if (levels.size() != 4 || levels[3] != QStringLiteral("config") || !levels[1].startsWith(start))
        return std::nullopt;
    // A board's key holds no underscore: es1wr_hall_2_130 is node hall_2's, never a board "2_130" of hall's.
    const QString board = levels[1].mid(start.size());
    if (!validBoard(board))
        return std::nullopt;
    return board;
}

// Needs at least one level below the board, so a topic directly under the base belongs to no
// board.
std::optional<QString> MqttTopics::stateBoard(const QString& topic) const {
    if (!topic.startsWith(m_base + u'/'))
        return std::nullopt;
    const QStringList levels = topic.mid(m_base.size() + 1).split(u'/');
    if (levels.size() < 2 || !validBoard(levels[0]))
        return std::nullopt;
    return levels[0];
}

bool MqttTopics::validBoard(const QString& board) {
    if (board == QStringLiteral("p2p"))
        return true;
    bool ok = false;
    const int address = board.toInt(&ok);
    // Comparing with the number printed again leaves one spelling per address: "130" passes,
    // "0130" and "+130" do not, though toInt() reads them all as 130.
    return ok && address >= 128 && address <= 255 && board == QString::number(address);
}

// Keeps the host name up to its first dot, in lower case, and fits it to validNode():
// "Küche-PC.local" becomes "k_che-pc". The cut to 64 matches the limit there, and an empty result
// falls back to a fixed name.
QString MqttTopics::defaultNode() {
    QString node = QSysInfo::machineHostName().section(u'.', 0, 0).toLower();
    static const QRegularExpression kOther(QStringLiteral("[^a-z0-9_-]"));
    node.replace(kOther, QStringLiteral("_"));
    node.truncate(64);
    return node.isEmpty() ? QStringLiteral("es1wr") : node;
}

bool MqttTopics::validNode(const QString& node) {
    static const QRegularExpression kNode(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return kNode.match(node).hasMatch();
}

// A leading $ is refused because brokers keep such topics for themselves.
bool MqttTopics::validPrefix(const QString& prefix) {
    if (prefix.isEmpty() || prefix.size() > 200 || prefix.startsWith(u'$'))
        return false;
    // An empty level comes from a slash at the start or end or from two in a row: "/a", "a/" and
    // "a//b" all fail.
    for (const QString& level : prefix.split(u'/'))
        if (level.isEmpty())
            return false;
    // Allows printable ASCII without the space. The wildcards + and # are valid only in
    // subscriptions, and publishing to a topic that holds one is an error.
    for (QChar c : prefix)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == u'+' || c == u'#')
            return false;
    return true;
}

} // namespace es1wr
