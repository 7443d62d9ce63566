// One board's designed cycle as steps on the line, and what is kept of the board between its cycles: the sensors
// seen, their first conversions, and the threshold writes pending or waiting for their read-back.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/boardcommands.h"
#include "link/linksettings.h"
#include "link/linkstep.h"
#include "monitor/copylimitstore.h"
#include "monitor/cycleresult.h"
#include "monitor/cycletask.h"
#include "monitor/sensorplace.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QString>

#include <array>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace es1wr {

// The cycle: FlushRx, K, V, then per channel L, S, R, A, the channel's settled and pending threshold writes, M, C.
// It runs one step at a time: step() is the exchange due (no sooner than its notBefore), done() hands its outcome
// back and moves to the next. Requests for threshold writes come from any thread; the rest is the line's thread's.
class BoardCycle {
public:
    using Clock = std::chrono::steady_clock;
    // A master-slave board gets this long between its acknowledgement and the poll for its reply.
    static constexpr std::chrono::milliseconds kAckWait{10};
    // A write waits this many cycles whose read of its sensor fails for the read that confirms it.
    static constexpr int kConfirmCycles = 3;

    // What the boards of one line share (the line's thread alone).
    struct Line {
        quint64 sequence = 0; // of every reading of the line: a request names the one it was based on
        std::shared_ptr<CopyLimitStore> copyLimit;
        std::chrono::milliseconds conversionTime{850};
        // Fills in a write the EEPROM copy limit refuses (and logs a flood of them once in a while).
        std::function<void(ThresholdResult&, const RomCode&, CopyLimitStore::Clock::duration)> refuseCopy;
    };

    // scanned: a scan's own part, whose board answering is no news of the line.
    explicit BoardCycle(bool scanned = false) : m_scanned(scanned) {}

    // Begins a cycle of the board at the settings' address, on the line that stands for device.
    void begin(Line& line, const LinkSettings& settings, const QString& device);
    bool running() const { return m_task && !m_task->done(); }
    // When the cycle in progress began.
    Clock::time_point begun() const { return m_begun; }
    // The settings of the cycle in progress (its board's address).
    const LinkSettings& settings() const { return m_result.link; }
    // The exchange due now (while running).
    const LinkStep& step() const { return m_step; }
    // The step's outcome: whether its reply came whole, the transfer buffer's reply positions, when it ended.
    void done(bool ok, std::span<const uint8_t> reply, Clock::time_point ended);
    // The result of the cycle that ended (the line adds its id, time, link status and names).
    CycleResult take();

    // A threshold change (from any thread): merged with one pending for the channel (see LineMonitor).
    void request(ThresholdRequest request);
    // This board is no longer polled: its pending writes and read-backs go on to next, which tells why they do not
    // fit there. Under the line's lock, on the line's thread.
    void handOver(BoardCycle& next);

private:
    struct Reply {
        bool ok = false;
        std::span<const uint8_t> bytes;
    };
    // Awaiting a command: the cycle stops until its exchange(s) ran; a master-slave query is two of them.
    struct Command {
        BoardCycle& cycle;
        BoardRequest request;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { cycle.issue(std::move(request), h); }
        Reply await_resume() const { return cycle.m_reply; }
    };
    Command command(BoardRequest request) { return Command{*this, std::move(request)}; }
    void issue(BoardRequest request, std::coroutine_handle<> waiting);

    CycleTask run(LinkSettings s);
    CycleTask cycle(const LinkSettings& s);
    CycleTask pollChannel(uint8_t channel, const LinkSettings& s);
    void showAbsent(uint8_t channel, const LinkSettings& s);
    // Settles a write an earlier cycle made with this cycle's read of the channel; true while it still waits.
    bool confirmWrite(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad);
    CycleTask writePendingThresholds(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad);
    // The write sequence; m_why empty when it went out whole, else why not.
    CycleTask sendThresholds(uint8_t channel, Thresholds thresholds, std::optional<uint8_t> configuration);
    std::optional<ThresholdRequest> takePending(uint8_t channel);
    void dropPending(uint8_t channel, const QString& why);
    void finish(const ThresholdResult& result);
    SensorReading newReading(uint8_t channel, const LinkSettings& s);

    const bool m_scanned;
    // Per channel, the sensor its readings came from and the first reading of it since it has been there (with the
    // pending writes, under m_mutex: requests read them).
    struct Seen {
        SensorPlace place;
        quint64 since = 0;
    };
    mutable std::mutex m_mutex;
    std::array<std::optional<Seen>, 2> m_seen;
    std::array<std::optional<ThresholdRequest>, 2> m_pendingWrite;
    // The line's thread's alone from here on.
    std::array<quint64, 2> m_lastAbsent{};
    // Per channel, the sensor on the line and when a conversion was first started on it since it appeared.
    struct FirstConversion {
        RomCode rom;
        Clock::time_point started;
    };
    std::array<std::optional<FirstConversion>, 2> m_firstConversion;
    // A write that went out, waiting for the read that shows whether the sensor took it.
    struct Confirmation {
        SensorPlace place;
        int th = 0;
        int tl = 0;
        int cyclesLeft = kConfirmCycles;
    };
    std::array<std::optional<Confirmation>, 2> m_confirm;
    std::optional<bool> m_answering; // as last logged

    // The cycle in progress.
    Line* m_line = nullptr;
    QString m_device;
    std::optional<CycleTask> m_task;
    LinkStep m_step;
    BoardRequest m_command; // of the step: a master-slave query's poll follows its request
    std::coroutine_handle<> m_waiting;
    Reply m_reply;
    Clock::time_point m_ended; // when the last step ended
    Clock::time_point m_begun;
    CycleResult m_result;
    QString m_why; // sendThresholds' outcome
    bool m_copySent = false;
    // Sensors this cycle found fresh from power-up, and the TH/TL their EEPROM holds.
    std::vector<std::pair<RomCode, Thresholds>> m_poweredUp;
};

} // namespace es1wr
