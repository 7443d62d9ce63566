// The link transport: CommBuf, the timed waits that keep the window alive, and queries and one-way commands.
#pragma once

#include "linksettings.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

class LinkPort;
class QSocketNotifier;

class LinkTransport : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommBufSize = 256;
    static constexpr int kByteTimeoutMs = 50; // point to point: per awaited reply byte
    static constexpr int kAckWaitMs = 10;     // master-slave: between the acknowledgement and the reply poll
    static constexpr uint8_t kAck = 6;

    LinkTransport(LinkPort& port, const LinkSettings& settings, QObject* parent = nullptr);
    ~LinkTransport() override;

    // The link's one transfer buffer: a master-slave request, or the reply (byte 0 the count, then the bytes).
    std::array<uint8_t, kCommBufSize> CommBuf{};
    bool DelayDone = true;

    void StartDelay(int32_t ms);
    void WaitDelay(int32_t ms);
    void FlushRx();
    bool ReceiveBytes(int n);

    // A query sends the request and awaits replyLength bytes; true when the whole reply arrived.
    bool query(std::span<const uint8_t> request, int replyLength);
    // A one-way command sends the request and awaits nothing.
    void oneWay(std::span<const uint8_t> request);

    LinkPort& port() { return m_port; }
    QTimer& delayTimer() { return DelayTmr; }

    void DelayTmrTimer();

private:
    enum class Wait { No, ForEvent, ForEventOrByte };

    bool masterSlave() const { return m_settings.ActMode != 0; }
    void putRequest(std::span<const uint8_t> request, int replyLength);
    // LinkExchange on the worker thread; the window's events keep flowing until it is done.
    void exchange();
    void pump(Wait wait);
    // Keeps the window's events flowing for the given time.
    void pumpFor(std::chrono::milliseconds time);
    std::chrono::microseconds characterTime() const;
    // Keeps the notifier on the line's current descriptor; false when there is none (a dead link).
    bool watchLine();
    void workerLoop();

    LinkPort& m_port;
    const LinkSettings& m_settings;
    QTimer DelayTmr;
    QTimer m_gatherTmr;
    QSocketNotifier* m_lineNotifier = nullptr;
    int m_watchedHandle = -1;

    // LinkExchange may block for its time-out; it runs here while the window's thread keeps its events flowing.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int32_t m_jobSlave = 0;
    bool m_jobPending = false;
    bool m_jobDone = false;
    bool m_stopping = false;
    std::thread m_worker;
};
