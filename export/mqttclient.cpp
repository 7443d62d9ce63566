// A connection to an MQTT broker through libmosquitto, kept up by a network thread of its own; publishing never
// waits for the broker.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttclient.h"

#include "export/exportlog.h"
#include "export/regularfile.h"

#include <QFile>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/socket.h>

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Retained messages go out again on every connect, so what a dropped connection lost comes back without waiting for
// acknowledgements; the will, the last words and commands get them.
constexpr int kRetainedQos = 0;
constexpr int kQos = 1;
constexpr std::size_t kMaxIncoming = 64; // commands waiting for the watch loop; more in one interval are dropped
constexpr seconds kFirstRetry{1};
constexpr seconds kLastRetry{30};
constexpr std::chrono::milliseconds kStopWait{2000};
const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");

constexpr qint64 kLongestCaFile = 4 * 1024 * 1024;
constexpr qsizetype kLongestAnswer = 4096;

// The oldest error OpenSSL has queued in this thread, in its own words, and the queue emptied.
QString openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A CA file OpenSSL can take: a regular file with at least one certificate in PEM form. Checked at start, because
// the library only tries it at each connect, and would try a wrong one again for ever.
bool checkCaFile(const QString& path, QString* why) {
    QString reason;
    const auto text = RegularFile::read(path, kLongestCaFile, &reason);
    if (!text) {
        *why = QStringLiteral("MQTT: cannot use the CA file %1: %2").arg(path, reason);
        return false;
    }
    ERR_clear_error();
    BIO* bio = BIO_new_mem_buf(text->constData(), static_cast<int>(text->size()));
    STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int certificates = 0;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i)
        if (sk_X509_INFO_value(infos, i)->x509)
            ++certificates;
    const QString error = openSslError();
    if (infos)
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    if (certificates == 0) {
        *why = QStringLiteral("MQTT: the CA file %1 holds no certificate in PEM form (%2)")
                   .arg(path, error.isEmpty() ? QStringLiteral("no \"BEGIN CERTIFICATE\" in it") : error);
        return false;
    }
    return true;
}

// Whether host:port takes a TCP connection, tried without blocking, so that a stop is not held up by an address
// that swallows the attempt (libmosquitto connects with MQTT 5's CONNECT properties only in a blocking call).
int reachable(const QByteArray& host, int port, const std::function<bool()>& keepGoing, int* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int rc = getaddrinfo(host.constData(), service.constData(), &hints, &found); rc != 0) {
        *error = rc;
        return MOSQ_ERR_EAI;
    }
    *error = ECONNREFUSED;
    int result = MOSQ_ERR_ERRNO;
    for (const addrinfo* a = found; a && result != MOSQ_ERR_SUCCESS && keepGoing(); a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            *error = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            result = MOSQ_ERR_SUCCESS;
        } else if (errno != EINPROGRESS) {
            *error = errno;
        } else {
            pollfd p{fd, POLLOUT, 0};
            int ready = 0;
            while (keepGoing() && (ready = ::poll(&p, 1, 100)) == 0) {
            }
            int soError = ETIMEDOUT;
            socklen_t length = sizeof soError;
            if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0)
                result = MOSQ_ERR_SUCCESS;
            else
                *error = ready > 0 ? soError : ECANCELED;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return result;
}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}
} // namespace

MqttClient::MqttClient(const Settings& settings) : m_settings(settings) {}

MqttClient::~MqttClient() {
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttClient::configure(mosquitto* m, const Settings& settings, QString* why) {
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.credentials.username.isEmpty()) {
        const QByteArray user = settings.credentials.username.toUtf8();
        const QByteArray password = settings.credentials.password.toUtf8();
        rc = mosquitto_username_pw_set(m, user.constData(),
                                       settings.credentials.password.isEmpty() ? nullptr : password.constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
        if (!settings.cafile.isEmpty() && !checkCaFile(settings.cafile, why))
            return false;
        // The broker's certificate is checked, and its name against the host's: no way to turn that off.
        const QByteArray cafile = QFile::encodeName(settings.cafile);
        rc = mosquitto_tls_set(m, cafile.isEmpty() ? nullptr : cafile.constData(),
                               cafile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = QStringLiteral("MQTT: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    return true;
}

int MqttClient::connect(mosquitto* m, const QString& host, int port, int keepAlive, std::uint32_t largestPacket,
                        bool mqtt311, const std::function<bool()>& keepGoing, int* error) {
    const QByteArray name = host.toUtf8();
    if (const int rc = reachable(name, port, keepGoing, error); rc != MOSQ_ERR_SUCCESS)
        return rc;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, mqtt311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    mosquitto_property* properties = nullptr;
    if (!mqtt311)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, largestPacket);
    const int rc = mosquitto_connect_bind_v5(m, name.constData(), port, keepAlive, nullptr, properties);
    *error = errno;
    mosquitto_property_free_all(&properties);
    return rc;
}

bool MqttClient::start(QString* why) {
    initLibrary();
    const QByteArray id = m_settings.clientId.toUtf8();
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) {
        *why = QStringLiteral("cannot make an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Publishing from the watch loop only queues a packet and wakes our network thread.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::connectCallback);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::disconnectCallback);
    mosquitto_message_callback_set(m_mosq, &MqttClient::messageCallback);
    mosquitto_log_callback_set(m_mosq, &MqttClient::logCallback);
    const QByteArray status = m_settings.statusTopic.toUtf8();
    const int rc = mosquitto_will_set(m_mosq, status.constData(), static_cast<int>(kOffline.size()),
                                      kOffline.constData(), kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = QStringLiteral("MQTT: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    if (!configure(m_mosq, m_settings, why))
        return false;
    if (m_settings.pingTopic.isEmpty())
        m_claim = Claim::Held;
    publishRetained(m_settings.statusTopic, kOnline);
    m_thread = std::thread([this] { run(); });
    return true;
}

MqttClient::Claim MqttClient::claim() const {
    std::lock_guard lock(m_mutex);
    return m_claim;
}

MqttClient::Claim MqttClient::waitForClaim(std::chrono::milliseconds time) {
    std::unique_lock lock(m_mutex);
    m_claimChanged.wait_for(lock, time,
                            [this] { return m_claim != Claim::Asking || m_failedAttempts > 0 || m_stopping; });
    return m_claim;
}

QByteArray MqttClient::holder() const {
    std::lock_guard lock(m_mutex);
    return m_holder;
}

bool MqttClient::refusedLater() const {
    std::lock_guard lock(m_mutex);
    return m_claim == Claim::Refused && m_everHeld;
}

void MqttClient::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // A clean disconnect sends no will: the last words say it instead, for a node this client held (another
        // watch's "online" stays as it is).
        sendLocked(m_settings.statusTopic, kOffline, true, kQos);
        if (m_connected)
            mosquitto_disconnect(m_mosq);
    }
    m_wake.notify_all();
    m_claimChanged.notify_all();
    m_thread.join();
}

void MqttClient::run() {
    prctl(PR_SET_NAME, "es1wr-mqtt", 0, 0, 0);
    const int keepAlive = static_cast<int>(m_settings.keepAlive.count());
    seconds retry = kFirstRetry;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        // Resolves the name and connects here, never on the watch loop's thread. Unlike mosquitto_loop_forever(), a
        // name that does not resolve (no DNS yet at boot) is tried again too.
        m_tlsError.clear();
        m_verifyResult = X509_V_OK;
        lock.lock();
        const bool mqtt311 = m_mqtt311;
        lock.unlock();
        int error = 0;
        int rc = connect(
            m_mosq, m_settings.host, m_settings.port, keepAlive, m_settings.largestPacket, mqtt311,
            [this] {
                std::lock_guard stopLock(m_mutex);
                return !m_stopping;
            },
            &error);
        bool reached = false; // a lost connection has been told of already
        std::optional<Clock::time_point> stopBy;
        while (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_loop(m_mosq, 500, 1);
            error = errno;
            if (m_connected) {
                reached = true;
                retry = kFirstRetry;
            }
            lock.lock();
            claimTimersLocked();
            // A client refused the node ends as a stopped one does, without last words.
            const bool stopping = m_stopping || m_claim == Claim::Refused;
            if (m_claim == Claim::Refused && m_connected && !stopBy)
                mosquitto_disconnect(m_mosq);
            lock.unlock();
            if (stopping && !stopBy)
                stopBy = Clock::now() + kStopWait;
            if (stopBy && Clock::now() > *stopBy)
                break;
        }
        lock.lock();
        if (m_stopping || m_claim == Claim::Refused)
            break;
        if (rc != MOSQ_ERR_SUCCESS && !reached) {
            const QString reason = describe(rc, error);
            tell(QStringLiteral("MQTT: cannot reach %1:%2 (%3); trying again")
                     .arg(m_settings.host)
                     .arg(m_settings.port)
                     .arg(reason));
            ++m_failedAttempts;
            m_claimChanged.notify_all();
        }
        m_wake.wait_for(lock, retry, [this] { return m_stopping; });
        retry = std::min(retry * 2, kLastRetry);
    }
}

void MqttClient::tell(const QString& what) {
    if (what == m_told)
        return;
    m_told = what;
    qCInfo(lcExport).noquote() << what;
}

void MqttClient::sendLocked(const QString& topic, const QByteArray& payload, bool retain, int qos) {
    if (m_claim != Claim::Held)
        return;
    sendRawLocked(topic, payload, retain, qos);
}

void MqttClient::sendRawLocked(const QString& topic, const QByteArray& payload, bool retain, int qos) {
    if (!m_connected)
        return;
    const QByteArray t = topic.toUtf8();
    mosquitto_publish(m_mosq, nullptr, t.constData(), static_cast<int>(payload.size()), payload.constData(), qos,
                      retain);
}

void MqttClient::publishRetained(const QString& topic, const QByteArray& payload, bool again) {
    std::lock_guard lock(m_mutex);
    const auto kept = m_retained.constFind(topic);
    if (kept != m_retained.cend() && *kept == payload && !again)
        return;
    if (kept == m_retained.cend())
        m_retainedOrder.append(topic);
    m_retained.insert(topic, payload);
    sendLocked(topic, payload, true, kRetainedQos);
}

void MqttClient::publish(const QString& topic, const QByteArray& payload) {
    std::lock_guard lock(m_mutex);
    sendLocked(topic, payload, false, kQos);
}

std::vector<MqttClient::Message> MqttClient::takeMessages() {
    std::lock_guard lock(m_mutex);
    if (m_claim != Claim::Held)
        return {};
    return std::exchange(m_incoming, {});
}

void MqttClient::onConnect(int rc) {
    std::lock_guard lock(m_mutex);
    if (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && !m_mqtt311) {
        // An MQTT 3.1.1 broker: it cannot be told the largest packet we take, and libmosquitto then reads any
        // packet whole, however large.
        m_mqtt311 = true;
        qCWarning(lcExport).noquote()
            << QStringLiteral(
                   "MQTT: %1:%2 speaks MQTT 3.1.1 only: it cannot be told to keep large messages from this watch "
                   "(set its message_size_limit or the like)")
                   .arg(m_settings.host)
                   .arg(m_settings.port);
        return;
    }
    if (rc != 0) {
        tell(QStringLiteral("MQTT: %1:%2 refused the connection: %3")
                 .arg(m_settings.host)
                 .arg(m_settings.port)
                 .arg(QString::fromUtf8(m_mqtt311 ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc))));
        return;
    }
    m_connected = true;
    if (m_stopping || m_claim == Claim::Refused)
        return;
    tell(QStringLiteral("MQTT: connected to %1:%2").arg(m_settings.host, QString::number(m_settings.port)));
    if (m_settings.pingTopic.isEmpty()) {
        holdLocked();
        return;
    }
    for (const QString& topic : {m_settings.statusTopic, m_settings.pingTopic, m_settings.hereTopic}) {
        const QByteArray filter = topic.toUtf8();
        mosquitto_subscribe(m_mosq, nullptr, filter.constData(), kQos);
    }
    // Every connection asks again, a watch that held the node before too: the broker may have lost everything it
    // kept, and another watch may have taken the node meanwhile. The broker hands out the retained status before
    // our own ping comes back to us, since it serves a client's packets in order; a holder answers the ping.
    if (m_claim == Claim::Held) {
        m_claim = Claim::Asking;
        m_claimChanged.notify_all();
    }
    m_statusOnline = false;
    m_pingBack = false;
    m_checkAt.reset();
    // A broker whose access rules keep our ping (or the status) from us would leave the watch asking for ever.
    m_answerBy = Clock::now() + m_settings.answerWait;
    sendRawLocked(m_settings.pingTopic, m_settings.clientId.toUtf8(), false, kQos);
}

void MqttClient::holdLocked() {
    const bool first = m_claim != Claim::Held;
    m_claim = Claim::Held;
    m_everHeld = true;
    if (first)
        m_claimChanged.notify_all();
    if (!m_settings.pingTopic.isEmpty()) {
        // Said at once: another watch that holds the node too (both asked at the same time, or one did not hear
        // the other) learns of us now, not at its next check.
        m_answerOwed = true;
        m_lastAnswer.reset();
        m_checkAt = Clock::now() + kCheckInterval;
    }
    if (!m_settings.subscription.isEmpty()) {
        const QByteArray filter = m_settings.subscription.toUtf8();
        mosquitto_subscribe(m_mosq, nullptr, filter.constData(), kQos);
    }
    // The broker may have lost everything retained (a restart without persistence): all of it again, under the lock
    // the watch loop publishes under too, so nothing older overtakes a newer state.
    for (const QString& topic : std::as_const(m_retainedOrder))
        sendLocked(topic, m_retained.value(topic), true, kRetainedQos);
}

void MqttClient::claimTimersLocked() {
    const auto now = Clock::now();
    if (m_claim == Claim::Asking && m_connected && m_answerBy && now >= *m_answerBy) {
        const double wait = std::chrono::duration_cast<std::chrono::duration<double>>(m_settings.answerWait).count();
        if (m_statusOnline || !m_pingBack)
            tell(m_pingBack
                     ? QStringLiteral("MQTT: the status of this node said online, but no watch answered within %1 s: "
                                      "taking the node over")
                           .arg(wait)
                     : QStringLiteral("MQTT: the broker did not hand back our question whether another watch holds "
                                      "the node within %1 s (may this client read %2?): taking the node")
                           .arg(wait)
                           .arg(m_settings.pingTopic));
        holdLocked();
    }
    if (m_claim == Claim::Held && m_connected && m_checkAt && now >= *m_checkAt) {
        m_checkAt = now + kCheckInterval;
        sendRawLocked(m_settings.pingTopic, m_settings.clientId.toUtf8(), false, kQos);
    }
    if (m_answerOwed && m_claim == Claim::Held && (!m_lastAnswer || now - *m_lastAnswer >= kAnswerInterval)) {
        m_answerOwed = false;
        m_lastAnswer = now;
        sendRawLocked(m_settings.hereTopic, m_settings.here, false, kRetainedQos);
    }
}

bool MqttClient::claimMessageLocked(const mosquitto_message* message) {
    if (m_settings.pingTopic.isEmpty())
        return false;
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (topic == m_settings.statusTopic) {
        if (m_claim == Claim::Asking && message->retain && payload == kOnline) {
            m_statusOnline = true;
        } else if (m_claim == Claim::Held && !message->retain && payload == kOffline && !m_stopping) {
            // Not ours (we say offline only while stopping): the will of a watch that was refused the node, or
            // of a client that took our name.
            qCInfo(lcExport).noquote() << QStringLiteral("MQTT: another client said offline for this node; it is "
                                                         "online: said so again");
            sendRawLocked(m_settings.statusTopic, kOnline, true, kQos);
        }
        return true;
    }
    if (topic == m_settings.pingTopic) {
        if (payload == m_settings.clientId.toUtf8()) {
            // Our own ping back: every retained message came before it. A holder answers within a round trip; a
            // status of "online" may be a watch whose machine is slow, or gone without its will sent yet.
            if (m_claim == Claim::Asking && !m_pingBack)
                m_answerBy = Clock::now() + (m_statusOnline ? m_settings.answerWait : m_settings.quietWait);
            m_pingBack = true;
        } else if (m_claim == Claim::Held) {
            m_answerOwed = true;
            claimTimersLocked();
        }
        return true;
    }
    if (topic == m_settings.hereTopic) {
        // A live answer is never retained: one the broker kept is old. Our own comes back to us too.
        if (message->retain || payload == m_settings.here || m_claim == Claim::Refused)
            return true;
        const bool yields =
            m_claim == Claim::Asking || !m_settings.yieldsTo || m_settings.yieldsTo(payload.left(kLongestAnswer));
        if (!yields) {
            // The other one came later: it gives way once it hears us.
            m_answerOwed = true;
            claimTimersLocked();
            return true;
        }
        if (m_claim == Claim::Held)
            qCWarning(lcExport).noquote() << QStringLiteral("MQTT: another watch holds this node too: this one "
                                                            "publishes nothing more and takes no more commands");
        m_holder = payload.left(kLongestAnswer);
        m_claim = Claim::Refused;
        m_incoming.clear(); // commands taken while the node seemed ours are not carried out
        m_claimChanged.notify_all();
        m_wake.notify_all();
        return true;
    }
    return false;
}

void MqttClient::onDisconnect(int rc) {
    std::lock_guard lock(m_mutex);
    const bool was = m_connected.exchange(false);
    if (was && !m_stopping)
        tell(QStringLiteral("MQTT: lost the connection to %1:%2 (%3); trying again")
                 .arg(m_settings.host)
                 .arg(m_settings.port)
                 .arg(describe(rc, errno)));
}

QString MqttClient::describe(int rc, int error) const {
    switch (rc) {
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("no answer from the broker for %1 s").arg(m_settings.keepAlive.count());
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(error));
    case MOSQ_ERR_EAI:
        // libmosquitto hands getaddrinfo()'s code over in errno.
        return QStringLiteral("cannot look up %1: %2")
            .arg(m_settings.host, QString::fromLocal8Bit(gai_strerror(error)));
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        if (m_verifyResult == X509_V_ERR_HOSTNAME_MISMATCH)
            return QStringLiteral("the broker's certificate is not made out to %1 (%2)")
                .arg(m_settings.host, QString::fromUtf8(X509_verify_cert_error_string(m_verifyResult)));
        if (m_verifyResult != X509_V_OK)
            return QStringLiteral("the broker's certificate is not trusted (%1; checked against %2)")
                .arg(QString::fromUtf8(X509_verify_cert_error_string(m_verifyResult)),
                     m_settings.cafile.isEmpty() ? QStringLiteral("the system's CAs") : m_settings.cafile);
        if (!m_tlsError.isEmpty())
            return QStringLiteral("TLS: %1").arg(m_tlsError);
        return QStringLiteral("TLS failed, and OpenSSL did not say why");
    default:
        break;
    }
    const QString text = QString::fromUtf8(mosquitto_strerror(rc));
    return text.startsWith(QStringLiteral("Unknown error")) ? QStringLiteral("libmosquitto's error %1").arg(rc) : text;
}

void MqttClient::onLog(int level, const char* text) {
    // libmosquitto says what OpenSSL found only in its log, while the connection's TLS state is still there: the
    // first OpenSSL error of an attempt, and what the check of the broker's certificate ended with.
    if (level != MOSQ_LOG_ERR || !text || std::strncmp(text, "OpenSSL Error", 13) != 0)
        return;
    if (m_tlsError.isEmpty()) {
        const char* colon = std::strstr(text, ": ");
        m_tlsError = QString::fromUtf8(colon ? colon + 2 : text);
    }
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(m_mosq)); ssl && m_verifyResult == X509_V_OK)
        m_verifyResult = SSL_get_verify_result(ssl);
}

void MqttClient::onMessage(const mosquitto_message* message) {
    std::lock_guard lock(m_mutex);
    if (claimMessageLocked(message) || m_claim != Claim::Held)
        return;
    if (m_incoming.size() >= kMaxIncoming) {
        qCWarning(lcExport) << "MQTT: too many commands at once: one dropped";
        return;
    }
    m_incoming.push_back({QString::fromUtf8(message->topic),
                          QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                          message->retain});
}

void MqttClient::connectCallback(mosquitto*, void* self, int rc) {
    static_cast<MqttClient*>(self)->onConnect(rc);
}

void MqttClient::disconnectCallback(mosquitto*, void* self, int rc) {
    static_cast<MqttClient*>(self)->onDisconnect(rc);
}

void MqttClient::logCallback(mosquitto*, void* self, int level, const char* text) {
    static_cast<MqttClient*>(self)->onLog(level, text);
}

void MqttClient::messageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MqttClient*>(self)->onMessage(message);
}

} // namespace es1wr
