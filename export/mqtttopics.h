// The MQTT topics of one watch: its status, each board's availability, states, command and result topics, and the
// Home Assistant discovery topics.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace es1wr {

class MqttTopics {
public:
    enum class Threshold { High, Low }; // TH, TL

    MqttTopics(const QString& prefix, const QString& node, const QString& discoveryPrefix)
        : m_base(prefix + u'/' + node), m_node(node), m_discovery(discoveryPrefix) {}

    // PREFIX/NODE/status: "online" while the watch is connected, "offline" after it (its will, or its last words).
    QString status() const { return m_base + QStringLiteral("/status"); }
    // PREFIX/NODE/BOARD/availability: "online" while the board answers.
    QString availability(const QString& board) const { return boardTopic(board) + QStringLiteral("/availability"); }
    // PREFIX/NODE/BOARD/chN/state, N = channel + 1: the last reading as JSON, retained.
    QString state(const QString& board, int channel) const { return channelTopic(board, channel) + "/state"; }
    // One value of the state on a topic of its own: present, rom, temperature, alarm, th, tl.
    QString value(const QString& board, int channel, const QString& name) const {
        return channelTopic(board, channel) + u'/' + name;
    }
    // PREFIX/NODE/BOARD/chN/result: what became of a threshold command.
    QString result(const QString& board, int channel) const { return channelTopic(board, channel) + "/result"; }
    // PREFIX/NODE/BOARD/chN/th/set and .../tl/set.
    QString command(const QString& board, int channel, Threshold which) const {
        return channelTopic(board, channel) + (which == Threshold::High ? "/th/set" : "/tl/set");
    }
    // What the watch subscribes to for the command topics of all its boards.
    QString commandFilter() const { return m_base + QStringLiteral("/+/+/+/set"); }
    // PREFIX/NODE/ping: a client asks whether a watch holds the node; PREFIX/NODE/here: the watch's answer, who it
    // is (neither retained).
    QString ping() const { return m_base + QStringLiteral("/ping"); }
    QString here() const { return m_base + QStringLiteral("/here"); }
    // Everything of the node, or of one board, under PREFIX.
    QString nodeFilter() const { return m_base + QStringLiteral("/#"); }
    QString boardFilter(const QString& board) const { return boardTopic(board) + QStringLiteral("/#"); }

    struct Command {
        QString board;
        int channel = 0;
        Threshold which = Threshold::High;
    };
    // A command topic taken apart; nothing for any other topic.
    std::optional<Command> parseCommand(const QString& topic) const;

    // es1wr_NODE_BOARD: the discovery node id, the device identifier, the start of every unique id.
    QString deviceId(const QString& board) const { return QStringLiteral("es1wr_") + m_node + u'_' + board; }
    // DISCOVERY/COMPONENT/es1wr_NODE_BOARD/OBJECT/config
    QString discovery(const QString& component, const QString& board, const QString& object) const {
        return m_discovery + u'/' + component + u'/' + deviceId(board) + u'/' + object + QStringLiteral("/config");
    }
    // Every discovery config of every node, or those of one board of this node.
    QString discoveryFilter() const { return m_discovery + QStringLiteral("/+/+/+/config"); }
    QString discoveryFilter(const QString& board) const {
        return m_discovery + QStringLiteral("/+/") + deviceId(board) + QStringLiteral("/+/config");
    }
    // The board of one of this node's discovery configs; nothing for any other topic (another node's, even one
    // whose name starts like this one's).
    std::optional<QString> discoveryBoard(const QString& topic) const;
    // The board of one of this node's state topics (PREFIX/NODE/BOARD/...); nothing for the node's own topics.
    std::optional<QString> stateBoard(const QString& topic) const;
    const QString& node() const { return m_node; }

    // A board's key: an address 128..255 on a bus, p2p point to point.
    static bool validBoard(const QString& board);

    // The machine's host name made into a node name.
    static QString defaultNode();
    // A node name: 1..64 of A-Z a-z 0-9 _ -.
    static bool validNode(const QString& node);
    // A topic prefix: levels of printable ASCII without the wildcards + and #, none empty, not starting with $.
    static bool validPrefix(const QString& prefix);

private:
    QString boardTopic(const QString& board) const { return m_base + u'/' + board; }
    QString channelTopic(const QString& board, int channel) const {
        return boardTopic(board) + QStringLiteral("/ch") + QString::number(channel + 1);
    }

    QString m_base;
    QString m_node;
    QString m_discovery;
};

} // namespace es1wr
