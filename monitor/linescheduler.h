// The line's scheduler: runs the steps of the boards in its rotation on the line's own thread, each board at the
// rate its consumers ask for, and waits between steps on its event loop.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linktransport.h"
#include "monitor/boardcycle.h"
#include "monitor/cycleresult.h"
#include "monitor/precisetimer.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace es1wr {

// Started without consumers it polls the line's own list with the window's pause: kCommInterval from the end of one
// sweep to the next, to the millisecond. Started with consumers (each names boards and a rate), it sweeps each
// consumer's boards at its rate, one sweep after the other, and idles when none is left.
class LineScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCommInterval{100};

    struct Rate {
        std::chrono::milliseconds interval{kCommInterval};
        bool fromStart = false; // from the start of the consumer's sweep, else from its end (the window's pause)
        std::chrono::milliseconds firstAfter{0}; // the first sweep this long after the consumer is added
        int sweeps = 0; // the consumer goes by itself after this many sweeps; 0: when it is removed
    };
    using OnResult = std::function<void(const CycleResult&)>;

    // The line's side of the work (the line monitor's).
    struct Line {
        std::function<std::vector<int32_t>()> boards;      // the line's own list
        std::function<BoardCycle*(int32_t address)> begin; // begins a board's cycle; none: nothing to run
        std::function<CycleResult(BoardCycle&)> end;       // the ended cycle's result, told to the sinks
        std::function<void()> betweenSweeps;               // a scan's slice
        std::function<Clock::time_point()> cycleEnded;     // when the last cycle's exchanges ended
        std::function<bool()> scanWanted; // a scan waits for its slices: an idle line gives them at once
    };

    LineScheduler(LinkTransport& transport, Line line);

    // From any thread; onResult is called on the line's thread with each cycle of the consumer's boards. A board
    // watched by several consumers is polled once for them where their rates allow: a cycle of it that another
    // consumer ran serves an endless consumer (sweeps 0) in place of its next sweep's cycle of that board when it
    // began no earlier than a tenth of the consumer's interval before that sweep is due (a pause consumer: any cycle
    // that began after its last sweep ended), and the sweep then leaves the board out.
    quint64 addConsumer(std::vector<int32_t> boards, Rate rate, OnResult onResult = {});
    void removeConsumer(quint64 id);
    bool hasConsumers() const;
    // The boards the consumers ask for, each once, in the order they first name them.
    std::vector<int32_t> consumerBoards() const;

    // From the owner's thread: polls on the thread until stop(), which lets the cycle in progress finish and brings
    // the scheduler back to the calling thread. Without consumers it polls the line's own list, unless told to wait
    // for consumers (a program that only reads, writes or scans).
    enum class Start { OwnListWithoutConsumers, ConsumersOnly };
    void start(QThread& thread, Start how = Start::OwnListWithoutConsumers);
    // An idle scheduler looks at its rotation again (a consumer or a scan came); from any thread.
    void wake();
    // On the line's thread, between sweeps (a scan's slice): a cycle begun outside the rotation (a board a scan
    // found, with a part of its own) runs its steps next, as the rotation's do; done has it when it ends, and no
    // consumer or sink does.
    void runAside(BoardCycle& cycle, std::function<void(BoardCycle&)> done);
    void stop(QThread& thread);
    // The pause timer: armed at the end of each sweep of the line's own list, for kCommInterval later.
    const PreciseTimer& commTimer() const { return m_commTmr; }
    // A stop has been asked for: the cycles under way finish, nothing new begins.
    bool stopping() const { return m_stopping; }
    // Master-slave: while a board waits out the 10 ms between its acknowledgement and its poll, the next boards of
    // the sweep (up to kInterleaveWidth cycles at once) may use the line. Off by default. From any thread.
    void setInterleave(bool on) { m_interleave = on; }
    static constexpr std::size_t kInterleaveWidth = 8;

private:
    struct Consumer {
        std::vector<int32_t> boards;
        Rate rate;
        OnResult onResult;
        Clock::time_point due;
        int swept = 0; // sweeps done
        // Boards of its next sweep another consumer's cycle gave it already: the sweep does not poll them again.
        std::vector<int32_t> covered;
    };
    struct Sweep {
        quint64 consumer = 0; // 0: the line's own list
        std::size_t next = 0;
        Clock::time_point started;
    };

    void run();
    bool step();
    // Begins the next board of the sweep when the line may take one now; false when none begins.
    bool beginNext();
    void endCycle(BoardCycle& cycle);
    // The consumers a cycle of the board that began then serves: the sweep's own, and every endless consumer of the
    // board whose next sweep it may stand for (see addConsumer). Under m_mutex.
    std::vector<OnResult> servedLocked(int32_t address, Clock::time_point began);
    void endSweep();
    // Begins the sweep that is due, or arms the timer for it; false when it waits.
    bool startSweep();
    std::optional<int32_t> nextBoard();
    void onCommTimer();
    void finishStop();

    LinkTransport& m_transport;
    Line m_line;
    PreciseTimer m_commTmr;
    PreciseTimer m_stepTimer;
    PreciseTimer m_sweepTimer;
    Clock::time_point m_nextCycle;
    std::vector<BoardCycle*> m_active;                      // the cycles under way, in the order they began
    std::map<const BoardCycle*, Clock::time_point> m_began; // when each of them began
    BoardCycle* m_aside = nullptr;                          // of them, the one outside the rotation
    std::function<void(BoardCycle&)> m_asideDone;
    std::optional<Sweep> m_sweep;
    bool m_sweepDone = false; // every board of the sweep has begun
    std::atomic<bool> m_interleave = false;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_polling = false;
    bool m_ownList = false; // polling the line's own list: no consumer when it started
    QThread* m_home = nullptr;

    mutable std::mutex m_mutex; // guards the consumers
    std::map<quint64, Consumer> m_consumers;
    quint64 m_consumerIds = 0;
};

} // namespace es1wr
