// A stand-in for the serial link library: replies come from a script, every call is recorded.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "scriptedlink.h"

#include "link/crc8.h"

#include <algorithm>
#include <thread>

namespace es1wr {

std::vector<uint8_t> ScriptedLink::withCrc(std::vector<uint8_t> data) {
    data.push_back(crc8(data));
    return data;
}

std::vector<uint8_t> ScriptedLink::nibbles(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    // 0x3A becomes 0x0A, 0x03, so the result is twice as long as the data.
    for (uint8_t b : data)
        out.insert(out.end(), {uint8_t(b & 0x0F), uint8_t(b >> 4)});
    return out;
}

// An empty reply is an entry like the others: it uses up one request and delivers nothing. That is
// how silence() puts an unanswered request between two answered ones.
void ScriptedLink::reply(std::vector<uint8_t> bytes, int delayMs, std::chrono::microseconds byteGap) {
    std::lock_guard lock(m_mutex);
    m_script.push_back({std::move(bytes), delayMs, byteGap});
}

// While a responder is set the script is left untouched; an empty one brings the script back. It
// is called with m_mutex held, which is recursive, so it may call feed() or reply() itself.
void ScriptedLink::respond(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

// The bytes are due now but queue behind those already in m_rx. Only the front is looked at when
// reading, so they wait for a delayed reply ahead of them.
void ScriptedLink::feed(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    for (uint8_t b : bytes)
        m_rx.push_back({Clock::now(), b});
}

size_t ScriptedLink::pendingReplies() const {
    std::lock_guard lock(m_mutex);
    return m_script.size();
}

size_t ScriptedLink::waitingBytes() const {
    std::lock_guard lock(m_mutex);
    return m_rx.size();
}

// Takes ports 1 to 4 with an absolute path or an empty one. The empty path is recorded too:
// status() reads it as the device being taken back.
bool ScriptedLink::setDevice(int32_t port, const QString& path) {
    if (port < 1 || port > 4 || (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))))
        return false;
    const auto held = lock();
    devices.emplace_back(port, path);
    return true;
}

LinkStatus ScriptedLink::status(int32_t port) {
    const auto held = lock();
    LinkStatus s = linkStatus;
    s.port = port;
    if (port < 1 || port > 4 || userDevices[static_cast<size_t>(port - 1)].isEmpty())
        return s;
    // As the library: a device handed last wins over the user's.
    const auto handed =
        std::find_if(devices.rbegin(), devices.rend(), [port](const auto& d) { return d.first == port; });
    // Only the last entry for the port counts. After "/dev/x" and then an empty path, the user's
    // device shows again.
    if (handed == devices.rend() || handed->second.isEmpty()) {
        s.device = userDevices[static_cast<size_t>(port - 1)];
        s.deviceSource = LinkStatus::DeviceSource::Environment;
    }
    return s;
}

void ScriptedLink::LinkOpen(int32_t port, int32_t baud, int32_t mode) {
    std::lock_guard lock(m_mutex);
    opens.push_back({port, baud, mode});
}

// The buffer serves both ways. Going in, buf[0] is the number of reply bytes wanted, buf[1] the
// request's length, and the request starts at buf[2]. Coming out, buf[0] is the number received
// and the reply starts at buf[1]. The reply overwrites the request, so the request is copied
// first.
void ScriptedLink::LinkExchange(int32_t slave, uint8_t* buf) {
    std::lock_guard lock(m_mutex);
    const int wanted = buf[0];
    const int length = buf[1];
    exchanges.push_back({slave, wanted, std::vector<uint8_t>(buf + 2, buf + 2 + length)});
    exchanges.back().started = Clock::now();
    int count = 0;
    if (m_responder) {
        std::vector<uint8_t> answer;
        // An empty request is the poll. It takes the slave's waiting reply for good, even if fewer
        // bytes are wanted than it has; with none waiting it receives 0 bytes.
        if (length == 0) {
            answer = std::move(m_pending[slave]);
            m_pending.erase(slave);
        } else if (auto r = m_responder(exchanges.back().request)) {
            // The real reply is put aside for the poll, and this exchange returns the single byte
            // 6. A request the responder leaves unanswered does not touch a reply already waiting.
            m_pending[slave] = std::move(*r);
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
    exchanges.back().received = count;
    exchanges.back().ended = Clock::now();
}

// Callers hold m_mutex. Without the check for an empty run, each further read would record an
// empty request and use up another scripted reply. The request is stored before deliverNext(),
// which hands requests.back() to the responder.
void ScriptedLink::closeRequest() {
    if (m_putRun.empty())
        return;
    requests.push_back(std::move(m_putRun));
    m_putRun.clear();
    deliverNext();
}

int32_t ScriptedLink::LinkGetByte() {
    std::lock_guard lock(m_mutex);
    ++getByteCalls;
    // Done before looking at m_rx, so a reply without delay can be read by this same call.
    closeRequest();
    if (m_rx.empty() || m_rx.front().at > Clock::now())
        return -1;
    const uint8_t b = m_rx.front().byte;
    m_rx.pop_front();
    return b;
}

void ScriptedLink::LinkPutByte(int32_t b) {
    std::lock_guard lock(m_mutex);
    m_putRun.push_back(static_cast<uint8_t>(b));
}

// Sleeps until the first byte is due or the timeout is over, whichever comes first; a byte already
// due ends it at once. The sleep is outside the lock, so others can use the link meanwhile, but
// bytes fed during it do not shorten it.
void ScriptedLink::waitReadable(std::chrono::microseconds timeout) {
    Clock::time_point until = Clock::now() + timeout;
    {
        std::lock_guard lock(m_mutex);
        ++waits;
        closeRequest();
        if (!m_rx.empty())
            until = std::min(until, m_rx.front().at);
    }
    std::this_thread::sleep_until(until);
}

void ScriptedLink::deliverNext() {
    if (m_responder) {
        if (auto r = m_responder(requests.back()))
            for (uint8_t b : *r)
                m_rx.push_back({Clock::now(), b});
        return;
    }
    if (m_script.empty())
        return;
    const Reply r = m_script.front();
    m_script.pop_front();
    // With delayMs 10 and a byteGap of 500 µs, three bytes are due 10, 10.5 and 11 ms from now.
    auto at = Clock::now() + std::chrono::milliseconds(r.delayMs);
    for (uint8_t b : r.bytes) {
        m_rx.push_back({at, b});
        at += r.byteGap;
    }
}

} // namespace es1wr
