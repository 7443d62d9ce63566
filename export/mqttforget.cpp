// es1wr-cli mqtt-forget: a node's retained discovery configs and states, or those of some of its boards, taken off
// the broker, so that Home Assistant forgets their devices.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttforget.h"

#include "export/mqttpresence.h"

#include <QCoreApplication>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;

// At QoS 1 the broker acknowledges each publish, and run() counts these acknowledgements to know
// that the removals arrived.
constexpr int kQos = 1;
constexpr int kRefused = 0x80; // a SUBACK's code for a subscription the broker did not grant
const QByteArray kOnline = QByteArrayLiteral("online");

// The error argument matters only for the first two codes. Callers take errno right after the call
// that failed, before something else can overwrite it.
QString describe(int rc, int error) {
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(error));
    case MOSQ_ERR_EAI:
        return QString::fromLocal8Bit(gai_strerror(error));
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("TLS failed: the broker's certificate is not trusted or not made out to the host");
    default:
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

// A QSet has no fixed order; sorting gives the same list for the same topics on each run.
QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}
} // namespace

// Does not connect yet; run() does. The process id keeps two runs at the same time from sharing a
// client id, which would make the broker drop the first one.
MqttForget::MqttForget(const MqttOptions& options, const QStringList& boards)
    : m_options(options), m_topics(options.prefix, options.node, options.discoveryPrefix), m_boards(boards),
      m_clientId(
          QStringLiteral("es1wr-forget-%1-%2").arg(options.node, QString::number(QCoreApplication::applicationPid()))) {
}

MqttForget::~MqttForget() {
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

QStringList MqttForget::configs() const {
    return sorted(m_configs);
}

QStringList MqttForget::states() const {
    return sorted(m_states);
}

// Records how the run ends, success included, and run()'s loop stops on it. The first call wins,
// so a follow-on error cannot hide the cause.
void MqttForget::fail(Outcome outcome, const QString& why) {
    if (m_outcome)
        return;
    m_outcome = outcome;
    m_why = why;
    m_step = Step::Finished;
}

// Discovery topics are looked at first, and config tells the caller which of the two sets the
// topic belongs in. An empty board list stands for the whole node.
bool MqttForget::ours(const QString& topic, bool* config) const {
    if (const auto board = m_topics.discoveryBoard(topic)) {
        *config = true;
        return m_boards.isEmpty() || m_boards.contains(*board);
    }
    *config = false;
    // Cutting the wildcard off the filter leaves a prefix that ends in its slash: "a/b/#" becomes
    // "a/b/", which does not match "a/bc/x".
    if (m_boards.isEmpty())
        return topic.startsWith(m_topics.nodeFilter().chopped(1));
    // A topic in which stateBoard() finds no board is left alone, so taking off some boards does
    // not touch what belongs to the node as a whole.
    const auto board = m_topics.stateBoard(topic);
    return board && m_boards.contains(*board);
}

// Drives the steps Connecting, Listening, Waiting and Removing. The callbacks run inside
// mosquitto_loop() on this same thread, so they share the members without a lock. An object is
// good for one run: the outcome and the client are not reset.
MqttForget::Outcome MqttForget::run(bool dryRun, const std::function<bool()>& keepGoing, QString* why) {
    static std::once_flag once;
    // mosquitto_lib_init() is not thread-safe, hence the once_flag.
    std::call_once(once, [] { mosquitto_lib_init(); });
    const QString where = QStringLiteral("%1:%2").arg(m_options.host, QString::number(m_options.port));
    MqttClient::Settings settings;
    settings.host = m_options.host;
    settings.port = m_options.port;
    settings.tls = m_options.tls;
    settings.cafile = m_options.cafile;
    const auto credentials = MqttCredentials::find(m_options.credentials, why);
    if (!credentials)
        return Outcome::Failed;
    settings.credentials = *credentials;
    const QByteArray id = m_clientId.toUtf8();
    // A clean session leaves nothing of this client on the broker. The last argument comes back to
    // the static callbacks as self.
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) {
        *why = QStringLiteral("cannot make an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return Outcome::Failed;
    }
    // The callbacks have to be in place before connecting, as the answer to the connect already
    // needs one.
    mosquitto_connect_callback_set(m_mosq, &MqttForget::connectCallback);
    mosquitto_subscribe_callback_set(m_mosq, &MqttForget::subscribeCallback);
    mosquitto_message_callback_set(m_mosq, &MqttForget::messageCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttForget::publishCallback);
    if (!MqttClient::configure(m_mosq, settings, why))
        return Outcome::Failed;

    int error = 0;
    int rc = MqttClient::connect(m_mosq, m_options.host, m_options.port, 30, kLargestPacket, false, keepGoing, &error);
    if (rc != MOSQ_ERR_SUCCESS)
        fail(Outcome::Failed, QStringLiteral("MQTT: cannot reach %1 (%2)").arg(where, describe(rc, error)));
    // One deadline covers connecting, listening and waiting for a watch's answer. It starts afresh
    // when the removals have been sent.
    auto deadline = Clock::now() + kStepWait;
    std::optional<Clock::time_point> answerBy;
    while (!m_outcome) {
        // Looked at on each turn, and a turn waits at most 100 ms for traffic, so a stop takes
        // effect quickly. Removals already sent are not taken back.
        if (!keepGoing()) {
            fail(Outcome::Stopped, QStringLiteral("stopped: nothing more removed"));
            break;
        }
        // The callbacks run in here, so m_step, m_heard, m_holder and m_outcome may all differ
        // afterwards. If one of them has already failed the run, the error below does not replace
        // its reason.
        rc = mosquitto_loop(m_mosq, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(Outcome::Failed, QStringLiteral("MQTT: %1 %2 (%3)")
                                      .arg(m_step == Step::Connecting ? QStringLiteral("cannot reach")
                                                                      : QStringLiteral("lost the connection to"),
                                           where, describe(rc, errno)));
            break;
        }
        const auto now = Clock::now();
        if (m_step == Step::Listening && m_heard) {
            // A live watch answers the ping within a round trip, whatever the status says (anyone may have cleared
            // it); a status of "online" may be a watch that died without its will being sent yet: it gets longer.
            m_step = Step::Waiting;
            answerBy = now + std::chrono::duration_cast<Clock::duration>(m_statusOnline ? kAnswerWait : kQuietWait);
        }
        // An answer ends the wait early; silence ends it at answerBy, which was set on entering
        // this step.
        if (m_step == Step::Waiting && (m_holder || now >= *answerBy)) {
            const auto holder = m_holder ? MqttPresence::parse(*m_holder) : std::nullopt;
            const QString who = holder ? holder->describe() : QStringLiteral("it did not say who it is");
            if (m_holder && m_boards.isEmpty()) {
                fail(Outcome::Held, QStringLiteral("a watch is live under the node name '%1' (%2): it would publish "
                                                   "everything again; end it first: nothing removed")
                                        .arg(m_options.node, who));
                break;
            }
            // Only boards that the live watch polls stand in the way, but one is enough to stop
            // the whole run. If it polls 1 and 2 and the request is for 2 and 5, board 5 stays
            // too. A watch whose answer does not parse may poll any of them, so it blocks them
            // all.
            QStringList polled;
            for (const QString& board : m_boards)
                if (m_holder && (!holder || holder->boards.contains(board)))
                    polled << board;
            if (!polled.isEmpty()) {
                fail(Outcome::Held,
                     QStringLiteral("a watch that is live under the node name '%1' polls board %2 (%3): it would "
                                    "publish it again; take the board out of its --address first: nothing removed")
                         .arg(m_options.node, polled.join(QStringLiteral(", ")), who));
                break;
            }
            // Comes after the test for a live watch, so a dry run reports that obstacle as the
            // real one would. configs() and states() then hold what would go.
            if (dryRun) {
                fail(Outcome::Done, QString());
                break;
            }
            // The configs first: Home Assistant drops the entities before their states go.
            for (const QString& topic : configs() + states()) {
                const QByteArray t = topic.toUtf8();
                int mid = 0;
                // In MQTT a retained publish with an empty payload deletes what the broker keeps
                // under that topic.
                rc = mosquitto_publish(m_mosq, &mid, t.constData(), 0, nullptr, kQos, true);
                // The break leaves only the loop over the topics; the outcome set by fail() ends
                // the outer one.
                if (rc != MOSQ_ERR_SUCCESS) {
                    fail(Outcome::Failed, QStringLiteral("MQTT: cannot remove %1: %2").arg(topic, describe(rc, errno)));
                    break;
                }
                // Acknowledgements are handled in mosquitto_loop(), so the id is in the set before
                // onPublish() can look for it.
                m_unconfirmed.insert(mid);
            }
            m_step = Step::Removing;
            deadline = now + kStepWait;
        }
        // When nothing was found to remove, the set is empty from the start and the run is done in
        // the same turn.
        if (m_step == Step::Removing && m_unconfirmed.isEmpty())
            fail(Outcome::Done, QString());
        if (!m_outcome && now > deadline)
            fail(Outcome::Failed, m_step == Step::Connecting ? QStringLiteral("MQTT: no answer from %1 within %2 s")
                                                                   .arg(where, QString::number(kStepWait.count()))
                                  : m_step == Step::Removing
                                      ? QStringLiteral("MQTT: %1 did not confirm %2 of the removals within %3 s")
                                            .arg(where)
                                            .arg(m_unconfirmed.size())
                                            .arg(kStepWait.count())
                                      : QStringLiteral("MQTT: %1 did not send what it keeps within %2 s")
                                            .arg(where)
                                            .arg(kStepWait.count()));
    }
    if (m_step != Step::Connecting || m_outcome == Outcome::Done) {
        mosquitto_disconnect(m_mosq);
        // Lets the disconnect go out: at most ten turns of 100 ms, about a second, and fewer once
        // the loop reports that the connection is gone.
        for (int i = 0; i < 10 && mosquitto_loop(m_mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
    *why = m_why;
    // The loop ends only after fail() has set an outcome, so there is one to return.
    return *m_outcome;
}

void MqttForget::onConnect(int rc) {
    if (rc != 0) {
        fail(Outcome::Failed, QStringLiteral("MQTT: %1:%2 refused the connection: %3")
                                  .arg(m_options.host)
                                  .arg(m_options.port)
                                  .arg(QString::fromUtf8(mosquitto_reason_string(rc))));
        return;
    }
    QStringList filters;
    if (m_boards.isEmpty()) {
        filters << m_topics.discoveryFilter() << m_topics.nodeFilter();
    } else {
        // The filters of single boards do not take in the topics of the node itself. Those three
        // are added because finding a live watch depends on them.
        for (const QString& board : m_boards)
            filters << m_topics.discoveryFilter(board) << m_topics.boardFilter(board);
        filters << m_topics.status() << m_topics.ping() << m_topics.here();
    }
    // The library wants plain char pointers. bytes owns the text behind them and is filled
    // completely before the first pointer is taken.
    QList<QByteArray> bytes;
    std::vector<char*> pointers;
    for (const QString& f : filters)
        bytes << f.toUtf8();
    for (QByteArray& b : bytes)
        pointers.push_back(b.data());
    int result = mosquitto_subscribe_multiple(m_mosq, nullptr, static_cast<int>(pointers.size()), pointers.data(), kQos,
                                              0, nullptr);
    // The broker serves our packets in order: our ping comes back after everything retained that matched.
    const QByteArray ping = m_topics.ping().toUtf8();
    // The payload is this run's own id, by which onMessage() tells its ping from another client's.
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_publish(m_mosq, nullptr, ping.constData(), static_cast<int>(id().size()), id().constData(),
                                   kQos, false);
    if (result != MOSQ_ERR_SUCCESS) {
        fail(Outcome::Failed, QStringLiteral("MQTT: %1").arg(describe(result, errno)));
        return;
    }
    // Retained messages are handed over in later turns of the loop, after this callback, so none
    // comes too early to be collected.
    m_step = Step::Listening;
}

// One refused filter fails the run, since the list would lack its topics and the removal would be
// incomplete.
void MqttForget::onSubscribe(int count, const int* granted) {
    for (int i = 0; i < count; ++i)
        if (granted[i] == kRefused)
            fail(Outcome::Failed, QStringLiteral("MQTT: the broker refused to let us read the node's topics (an "
                                                 "access control list?): nothing removed"));
}

void MqttForget::onMessage(const mosquitto_message* message) {
    const QString topic = QString::fromUtf8(message->topic);
    // The library frees the message after the callback, so the payload is copied.
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    // Pings from others are ignored. A retained ping goes on below and is treated like other kept
    // topics.
    if (topic == m_topics.ping() && !message->retain) {
        if (payload == id())
            m_heard = true;
        return;
    }
    // A live watch's answer is never retained: one kept on the broker is old, and is removed with the rest.
    if (topic == m_topics.here() && !message->retain) {
        // Cut to the longest valid presence, so an oversized answer is not kept whole. run() does
        // the parsing.
        m_holder = payload.left(MqttPresence::kLongest);
        return;
    }
    // What is published during the run arrives without the retain flag, as do the echoes of our
    // own removals, so neither is collected.
    if (!message->retain || m_step != Step::Listening)
        return;
    if (topic == m_topics.status())
        m_statusOnline = payload == kOnline;
    bool config = false;
    // Bounds the memory a full broker can take up: topics beyond the limit are not listed and so
    // not removed. Being sets, the two count a topic once even if overlapping filters deliver it
    // twice.
    if (!ours(topic, &config) || m_configs.size() + m_states.size() >= kMostTopics)
        return;
    (config ? m_configs : m_states).insert(topic);
}

// Also called for the ping, whose id is not in the set; removing it then does nothing.
void MqttForget::onPublish(int mid) {
    m_unconfirmed.remove(mid);
}

// The C library cannot call members, so these four functions turn self, the pointer given to
// mosquitto_new(), back into the object.
void MqttForget::connectCallback(mosquitto*, void* self, int rc) {
    static_cast<MqttForget*>(self)->onConnect(rc);
}

void MqttForget::subscribeCallback(mosquitto*, void* self, int, int count, const int* granted) {
    static_cast<MqttForget*>(self)->onSubscribe(count, granted);
}

void MqttForget::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MqttForget*>(self)->onMessage(message);
}

void MqttForget::publishCallback(mosquitto*, void* self, int mid) {
    static_cast<MqttForget*>(self)->onPublish(mid);
}

} // namespace es1wr
