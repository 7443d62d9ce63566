// A stand-in for the serial link library: replies come from a script, every call is recorded.
#include "scriptedlink.h"

#include <QTimer>

#include <algorithm>

void ScriptedLink::reply(std::vector<uint8_t> bytes, int delayMs) {
    std::lock_guard lock(m_mutex);
    m_script.push_back({std::move(bytes), delayMs});
}

void ScriptedLink::feed(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
}

void ScriptedLink::LinkOpen(int32_t port, int32_t baud, int32_t mode) {
    std::lock_guard lock(m_mutex);
    opens.push_back({port, baud, mode});
}

void ScriptedLink::LinkExchange(int32_t slave, uint8_t* buf) {
    std::lock_guard lock(m_mutex);
    const int wanted = buf[0];
    const int length = buf[1];
    exchanges.push_back({slave, wanted, std::vector<uint8_t>(buf + 2, buf + 2 + length)});
    int count = 0;
    if (m_responder) {
        std::vector<uint8_t> answer;
        if (length == 0) {
            answer = std::move(m_pending);
            m_pending.clear();
        } else if (auto r = m_responder(exchanges.back().request)) {
            m_pending = std::move(*r);
            answer = {6};
        }
        count = std::min<int>(wanted, static_cast<int>(answer.size()));
        std::copy_n(answer.begin(), count, buf + 1);
    } else if (wanted > 0 && !m_script.empty()) {
        const Reply r = m_script.front();
        m_script.pop_front();
        count = std::min<int>(wanted, static_cast<int>(r.bytes.size()));
        std::copy_n(r.bytes.begin(), count, buf + 1);
    }
    buf[0] = static_cast<uint8_t>(count);
}

int32_t ScriptedLink::LinkGetByte() {
    std::lock_guard lock(m_mutex);
    ++getByteCalls;
    if (!m_putRun.empty()) {
        requests.push_back(std::move(m_putRun));
        m_putRun.clear();
        deliverNext();
    }
    if (m_rx.empty())
        return -1;
    const uint8_t b = m_rx.front();
    m_rx.pop_front();
    return b;
}

void ScriptedLink::LinkPutByte(int32_t b) {
    std::lock_guard lock(m_mutex);
    m_putRun.push_back(static_cast<uint8_t>(b));
}

void ScriptedLink::deliverNext() {
    if (m_responder) {
        if (auto r = m_responder(requests.back()))
            m_rx.insert(m_rx.end(), r->begin(), r->end());
        return;
    }
    if (m_script.empty())
        return;
    Reply r = m_script.front();
    m_script.pop_front();
    if (r.delayMs <= 0) {
        m_rx.insert(m_rx.end(), r.bytes.begin(), r.bytes.end());
        return;
    }
    QTimer::singleShot(r.delayMs, Qt::PreciseTimer, this, [this, bytes = std::move(r.bytes)] {
        std::lock_guard lock(m_mutex);
        m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
    });
}
