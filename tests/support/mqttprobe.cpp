// An MQTT client for tests and benchmarks: subscribes to everything, keeps what comes with the time it came,
// publishes, and reconnects by itself after the broker went away.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "mqttprobe.h"

#include <mosquitto.h>

#include <chrono>

// Returns before the connection is made, so a test waits for connected(). The callbacks run on the
// thread that mosquitto_loop_start() creates and find this object through the pointer given to
// mosquitto_new(); m_messages and m_connected are shared with the test's thread, hence the mutex.
// The callbacks are set before that thread starts, so no event comes without one.
MqttProbe::MqttProbe(int port, const QString& filter) : m_filter(filter.toUtf8()) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    // No client id, which the library accepts only with a clean session. The broker then forgets
    // the subscription at each disconnect, which is why onConnect() subscribes anew every time.
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_mosq, &MqttProbe::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttProbe::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttProbe::onMessage);
    // One second between attempts, without growing, so a restarted broker is found again soon.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    mosquitto_loop_start(m_mosq);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 10);
}

// The order matters: the disconnect keeps the loop from connecting again, the stop joins the
// network thread, and only then may the client that thread uses be destroyed.
MqttProbe::~MqttProbe() {
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, true);
    mosquitto_destroy(m_mosq);
}

void MqttProbe::onConnect(mosquitto* m, void* self, int rc) {
    auto* p = static_cast<MqttProbe*>(self);
    if (rc != 0)
        return;
    // Subscribes before m_connected is set: what a test publishes through this probe after seeing
    // connected() goes out behind the subscription.
    mosquitto_subscribe(m, nullptr, p->m_filter.constData(), 1);
    std::lock_guard lock(p->m_mutex);
    p->m_connected = true;
}

void MqttProbe::onDisconnect(mosquitto*, void* self, int) {
    auto* p = static_cast<MqttProbe*>(self);
    std::lock_guard lock(p->m_mutex);
    p->m_connected = false;
}

void MqttProbe::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    using namespace std::chrono;
    auto* p = static_cast<MqttProbe*>(self);
    Message m;
    // Taken before the lock, so time spent waiting for a reader does not count as part of the
    // arrival time.
    m.receivedUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    m.topic = QString::fromUtf8(message->topic);
    // Copied with its length, since the library frees the message after the callback and a payload
    // may hold zero bytes.
    m.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    m.retained = message->retain;
    std::lock_guard lock(p->m_mutex);
    p->m_messages.append(m);
}

bool MqttProbe::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

QList<MqttProbe::Message> MqttProbe::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Searches from the newest end. An empty payload is returned as an empty array, which differs from
// nullopt, the answer when nothing came on the topic.
std::optional<QByteArray> MqttProbe::last(const QString& topic) const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return std::nullopt;
}

QList<QByteArray> MqttProbe::all(const QString& topic) const {
    std::lock_guard lock(m_mutex);
    QList<QByteArray> list;
    for (const Message& m : m_messages)
        if (m.topic == topic)
            list << m.payload;
    return list;
}

void MqttProbe::clear() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

bool MqttProbe::publish(const QString& topic, const QByteArray& payload, bool retain) {
    const QByteArray t = topic.toUtf8();
    // Sent with QoS 1. True means that the library accepted the message, not that the broker has
    // acknowledged it.
    return mosquitto_publish(m_mosq, nullptr, t.constData(), static_cast<int>(payload.size()), payload.constData(), 1,
                             retain) == MOSQ_ERR_SUCCESS;
}
