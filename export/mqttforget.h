// es1wr-cli mqtt-forget: a node's retained discovery configs and states, or those of some of its boards, taken off
// the broker, so that Home Assistant forgets their devices.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"
#include "export/mqttclient.h"
#include "export/mqtttopics.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

struct mosquitto;
struct mosquitto_message;

namespace es1wr {

class MqttForget {
public:
    enum class Outcome {
        Done,    // what was found is gone (or, in a dry run, listed)
        Held,    // a live watch holds the node or polls one of the boards: nothing removed
        Failed,  // the broker could not be reached, refused us or a subscription, or did not confirm the removals
        Stopped, // keepGoing said no
    };

    // boards: the keys (130, p2p) of the boards to forget; empty: the whole node, its status too.
    MqttForget(const MqttOptions& options, const QStringList& boards);
    ~MqttForget();
    MqttForget(const MqttForget&) = delete;
    MqttForget& operator=(const MqttForget&) = delete;

    // Connects, finds what the broker keeps of the node (or boards), and unless dryRun removes it, waiting for the
    // broker to confirm each removal. keepGoing is asked between the network's turns (a stop signal). why: what
    // went wrong, or who holds the node.
    Outcome run(bool dryRun, const std::function<bool()>& keepGoing, QString* why);

    // The retained topics found: the discovery configs, and the states (readings, availability, status).
    QStringList configs() const;
    QStringList states() const;

    static constexpr std::chrono::seconds kStepWait{15};          // to connect, to hear what is retained, to remove it
    static constexpr std::chrono::milliseconds kAnswerWait{5000}; // a holder's answer to a status of "online"
    static constexpr std::chrono::milliseconds kQuietWait{2000};  // a holder's answer when no status says so
    // Larger than the watch's: another program's discovery configs are kept whole; a larger one is not seen.
    static constexpr std::uint32_t kLargestPacket = 16 * 1024 * 1024;
    static constexpr qsizetype kMostTopics = 100000;

private:
    enum class Step { Connecting, Listening, Waiting, Removing, Finished };
    bool ours(const QString& topic, bool* config) const;
    QByteArray id() const { return m_clientId.toUtf8(); } // the payload of our ping
    void onConnect(int rc);
    void onSubscribe(int count, const int* granted);
    void onMessage(const mosquitto_message* message);
    void onPublish(int mid);
    void fail(Outcome outcome, const QString& why);

    static void connectCallback(mosquitto*, void* self, int rc);
    static void subscribeCallback(mosquitto*, void* self, int mid, int count, const int* granted);
    static void messageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void publishCallback(mosquitto*, void* self, int mid);

    MqttOptions m_options;
    MqttTopics m_topics;
    QStringList m_boards;
    QString m_clientId;
    mosquitto* m_mosq = nullptr;

    Step m_step = Step::Connecting;
    std::optional<Outcome> m_outcome;
    QString m_why;
    bool m_statusOnline = false;
    bool m_heard = false; // our ping came back: everything retained came before it
    std::optional<QByteArray> m_holder;
    QSet<QString> m_configs;
    QSet<QString> m_states;
    QSet<int> m_unconfirmed; // message ids of the removals the broker has not confirmed yet
};

} // namespace es1wr
