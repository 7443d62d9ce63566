// The link transport: CommBuf, the timed waits that keep the window alive, and queries and one-way commands.
#include "linktransport.h"

#include "linkport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>

LinkTransport::LinkTransport(LinkPort& port, const LinkSettings& settings, QObject* parent)
    : QObject(parent), m_port(port), m_settings(settings) {
    // A coarse timer may fire up to 5 % early; the link's delays must last at least what they say.
    DelayTmr.setTimerType(Qt::PreciseTimer);
    connect(&DelayTmr, &QTimer::timeout, this, &LinkTransport::DelayTmrTimer);
    m_gatherTmr.setTimerType(Qt::PreciseTimer);
    m_gatherTmr.setSingleShot(true);
    m_worker = std::thread(&LinkTransport::workerLoop, this);
}

LinkTransport::~LinkTransport() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void LinkTransport::StartDelay(int32_t ms) {
    DelayTmr.stop();
    DelayTmr.setInterval(ms);
    DelayDone = false;
    DelayTmr.start();
}

void LinkTransport::DelayTmrTimer() {
    DelayTmr.stop();
    DelayDone = true;
}

void LinkTransport::WaitDelay(int32_t ms) {
    StartDelay(ms);
    do {
        pump(Wait::ForEvent);
    } while (!DelayDone);
}

void LinkTransport::FlushRx() {
    if (masterSlave()) {
        CommBuf[0] = 0;
        CommBuf[1] = 0;
        exchange();
        return;
    }
    m_port.LinkGetByte();
    m_port.LinkGetByte();
}

bool LinkTransport::ReceiveBytes(int n) {
    n = std::clamp(n, 1, kCommBufSize - 1);
    StartDelay(n * kByteTimeoutMs);
    int count = 0;
    for (;;) {
        for (int32_t b; count < n && (b = m_port.LinkGetByte()) != -1;)
            CommBuf[++count] = static_cast<uint8_t>(b);
        // All n bytes in counts as success even if the delay ran out meanwhile.
        if (count == n || DelayDone)
            break;
        // A reply under way comes at the line's pace: sleep through most of it instead of waking for every
        // byte, then take the last byte the moment it arrives.
        const auto rest = (n - count - 1) * characterTime();
        if (count > 0 && rest >= std::chrono::milliseconds(1))
            pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(rest));
        else
            pump(Wait::ForEventOrByte);
    }
    CommBuf[0] = static_cast<uint8_t>(count);
    return count == n;
}

std::chrono::microseconds LinkTransport::characterTime() const {
    static constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400};
    const int baud = kBauds[std::clamp(m_settings.ActBaud, 1, 6) - 1];
    return std::chrono::microseconds(10'000'000 / baud); // start, 8 data bits, stop
}

void LinkTransport::pumpFor(std::chrono::milliseconds time) {
    m_gatherTmr.start(time);
    while (m_gatherTmr.isActive() && !DelayDone)
        pump(Wait::ForEvent);
    m_gatherTmr.stop();
}

bool LinkTransport::query(std::span<const uint8_t> request, int replyLength) {
    if (masterSlave()) {
        putRequest(request, 1);
        exchange();
        if (CommBuf[0] != 1 || CommBuf[1] != kAck)
            return false;
        WaitDelay(kAckWaitMs);
        CommBuf[0] = static_cast<uint8_t>(replyLength);
        CommBuf[1] = 0;
        exchange();
        return CommBuf[0] == replyLength;
    }
    m_port.LinkGetByte();
    for (uint8_t b : request)
        m_port.LinkPutByte(b);
    return ReceiveBytes(replyLength) && CommBuf[0] == replyLength;
}

void LinkTransport::oneWay(std::span<const uint8_t> request) {
    if (masterSlave()) {
        putRequest(request, 1);
        exchange();
        return;
    }
    for (uint8_t b : request)
        m_port.LinkPutByte(b);
}

void LinkTransport::putRequest(std::span<const uint8_t> request, int replyLength) {
    const size_t length = std::min<size_t>(request.size(), kCommBufSize - 2);
    CommBuf[0] = static_cast<uint8_t>(replyLength);
    CommBuf[1] = static_cast<uint8_t>(length);
    std::copy_n(request.begin(), length, CommBuf.begin() + 2);
}

void LinkTransport::exchange() {
    {
        std::lock_guard lock(m_mutex);
        m_jobSlave = m_settings.SlaveName;
        m_jobPending = true;
        m_jobDone = false;
    }
    m_wake.notify_all();
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_jobDone)
                return;
        }
        pump(Wait::ForEvent);
    }
}

void LinkTransport::workerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_jobPending || m_stopping; });
        if (m_stopping)
            return;
        m_jobPending = false;
        const int32_t slave = m_jobSlave;
        lock.unlock();
        // The window's thread only pumps events meanwhile and leaves CommBuf alone.
        m_port.LinkExchange(slave, CommBuf.data());
        lock.lock();
        m_jobDone = true;
        // Wakes the window's thread from its wait.
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);
    }
}

void LinkTransport::pump(Wait wait) {
    if (wait == Wait::No) {
        QCoreApplication::processEvents();
        return;
    }
    const bool watch = wait == Wait::ForEventOrByte && watchLine();
    if (watch)
        m_lineNotifier->setEnabled(true);
    // Blocks in poll() until a timer, a window event, a posted event or (when watched) the line is due.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Outside a wait nobody reads the line, so a readable line must not keep waking the event loop.
    if (watch && m_lineNotifier)
        m_lineNotifier->setEnabled(false);
}

bool LinkTransport::watchLine() {
    const int handle = m_port.waitHandle();
    if (handle != m_watchedHandle) {
        delete m_lineNotifier;
        m_lineNotifier = nullptr;
        m_watchedHandle = handle;
        if (handle >= 0) {
            m_lineNotifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
            m_lineNotifier->setEnabled(false);
        }
    }
    return m_lineNotifier != nullptr;
}
