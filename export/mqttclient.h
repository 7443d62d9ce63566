// A connection to an MQTT broker through libmosquitto, kept up by a network thread of its own; publishing never
// waits for the broker.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/mqttcredentials.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace es1wr {

class MqttClient {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };
    struct Settings {
        QString host;
        int port = 1883;
        bool tls = false; // the broker's certificate checked against cafile, or the system's CAs when it is empty
        QString cafile;
        QString clientId;
        MqttCredentials credentials;
        QString statusTopic;  // retained "online" while connected, "offline" as the will and the last words
        QString subscription; // a topic filter whose messages takeMessages() hands out; empty: none
        std::chrono::seconds keepAlive{30};
        // The claim on the node. With a ping topic, no connection publishes anything before it has asked whether
        // another client holds the node: a ping that a holder answers on the here topic. A retained "online" on the
        // status topic gets answerWait for its answer, no status quietWait. A client that holds the node announces
        // itself on the here topic when it takes the node, answers every ping (at most one answer per
        // kAnswerInterval), asks again every kCheckInterval, and says "online" again when another client says
        // "offline" on its status topic. Another client's live answer while it holds the node makes it give the
        // node up when yieldsTo(that answer) says so; else it answers, so that the other one learns of it. Empty:
        // the node is held at once.
        QString pingTopic;
        QString hereTopic;
        QByteArray here;
        std::function<bool(const QByteArray& other)> yieldsTo;
        std::chrono::milliseconds quietWait{2000};
        std::chrono::milliseconds answerWait{5000};
        // The largest packet this client takes, told the broker at CONNECT (MQTT 5), which then drops larger ones
        // instead of sending them.
        std::uint32_t largestPacket = kLargestPacket;
    };
    enum class Claim { Asking, Held, Refused };
    static constexpr std::chrono::milliseconds kAnswerInterval{200};
    static constexpr std::chrono::seconds kCheckInterval{60};
    static constexpr std::uint32_t kLargestPacket = 64 * 1024;

    explicit MqttClient(const Settings& settings);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts the network thread, which connects and, whenever the connection is lost or cannot be made, tries
    // again after 1, 2, 4 … up to 30 s. False (and why) only when the library takes none of it.
    bool start(QString* why);
    // Kept for the connection and sent again on every connect, so the broker holds the latest even after it
    // restarted without its store. A payload equal to the one kept is not sent again; an empty one deletes.
    // again: sent even when equal to the one kept (a periodic refresh).
    void publishRetained(const QString& topic, const QByteArray& payload, bool again = false);
    // Sent while connected, else dropped.
    void publish(const QString& topic, const QByteArray& payload);
    // The messages that came in on the subscription since the last call, oldest first.
    std::vector<Message> takeMessages();
    bool connected() const { return m_connected.load(); }
    Claim claim() const;
    // Waits until the claim is decided, a connection attempt failed or the time is up; the claim then.
    Claim waitForClaim(std::chrono::milliseconds time);
    // Refused: the answer of the client that holds the node.
    QByteArray holder() const;
    // Refused after this client had held the node (another one was found later), not at the first check.
    bool refusedLater() const;
    // Libmosquitto's handle made ready to connect with these settings' credentials and TLS (the CA file checked):
    // false (and why) when it cannot be.
    static bool configure(mosquitto* m, const Settings& settings, QString* why);
    // Connects m (made by configure()) to host:port, telling the broker the largest packet it takes unless mqtt311;
    // a broker that swallows the attempt is given up on when keepGoing says so. A libmosquitto result, and errno's
    // value in error.
    static int connect(mosquitto* m, const QString& host, int port, int keepAlive, std::uint32_t largestPacket,
                       bool mqtt311, const std::function<bool()>& keepGoing, int* error);
    // Says "offline" on the status topic, disconnects and ends the thread (within about 2 s at most).
    void stop();

private:
    void run();
    // Sent while connected and holding the node, else dropped; raw: while connected at all.
    void sendLocked(const QString& topic, const QByteArray& payload, bool retain, int qos);
    void sendRawLocked(const QString& topic, const QByteArray& payload, bool retain, int qos);
    // The node is this client's: the commands subscribed to and everything retained sent.
    void holdLocked();
    // What the claim waits for, looked at after every turn of the network loop.
    void claimTimersLocked();
    bool claimMessageLocked(const mosquitto_message* message);
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onMessage(const mosquitto_message* message);
    void onLog(int level, const char* text);
    // What went wrong, in words: libmosquitto's result rc (with errno's value error), and what OpenSSL found.
    QString describe(int rc, int error) const;
    void tell(const QString& what); // once per change of what there is to tell about the connection

    static void connectCallback(mosquitto*, void* self, int rc);
    static void disconnectCallback(mosquitto*, void* self, int rc);
    static void messageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void logCallback(mosquitto*, void* self, int level, const char* text);

    Settings m_settings;
    mosquitto* m_mosq = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_connected = false;

    mutable std::mutex m_mutex; // guards what follows, and orders the sends of the two threads
    std::condition_variable m_wake;
    bool m_stopping = false;
    Claim m_claim = Claim::Asking;
    bool m_statusOnline = false; // asking: the status said "online" (retained) before the ping came back
    bool m_pingBack = false;     // asking: our ping came back
    std::optional<std::chrono::steady_clock::time_point> m_answerBy; // asking: a holder must answer by then
    std::optional<std::chrono::steady_clock::time_point> m_checkAt;  // held: when to ask again
    QByteArray m_holder;
    bool m_everHeld = false;
    bool m_mqtt311 = false; // the broker refused MQTT 5
    int m_failedAttempts = 0;
    std::condition_variable m_claimChanged;
    std::optional<std::chrono::steady_clock::time_point> m_lastAnswer;
    bool m_answerOwed = false;
    QStringList m_retainedOrder; // topics in the order first published: configs before states
    QHash<QString, QByteArray> m_retained;
    std::vector<Message> m_incoming;
    QString m_told;

    // The network thread's own: what OpenSSL said during the latest connection attempt.
    QString m_tlsError;
    long m_verifyResult = 0; // X509_V_OK
};

} // namespace es1wr
