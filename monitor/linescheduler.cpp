// The line's scheduler: runs the steps of the boards in its rotation on the line's own thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linescheduler.h"

#include <sys/prctl.h>

#include <algorithm>

namespace es1wr {

LineScheduler::LineScheduler(LinkTransport& transport, Line line)
    : m_transport(transport), m_line(std::move(line)), m_commTmr(this), m_stepTimer(this), m_sweepTimer(this) {
    m_commTmr.setObjectName(QStringLiteral("CommTmr"));
    // The pause between two cycles is 100 ms to well below the millisecond, in one wake-up: a QTimer counts whole
    // milliseconds, and woken early it would need a second wake-up for the last stretch.
    connect(&m_commTmr, &PreciseTimer::timeout, this, &LineScheduler::onCommTimer);
    connect(&m_stepTimer, &PreciseTimer::timeout, this, &LineScheduler::run);
    connect(&m_sweepTimer, &PreciseTimer::timeout, this, &LineScheduler::run);
}

quint64 LineScheduler::addConsumer(std::vector<int32_t> boards, Rate rate, OnResult onResult) {
    std::lock_guard lock(m_mutex);
    const quint64 id = ++m_consumerIds;
    m_consumers[id] = Consumer{std::move(boards), rate, std::move(onResult), Clock::now() + rate.firstAfter, 0, {}};
    wake();
    return id;
}

void LineScheduler::wake() {
    if (!m_polling)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_polling && !m_ownList && m_active.empty() && !m_sweep && !m_stopping) {
                m_commTmr.stop();
                m_sweepTimer.stop();
                run();
            }
        },
        Qt::QueuedConnection);
}

void LineScheduler::removeConsumer(quint64 id) {
    std::lock_guard lock(m_mutex);
    m_consumers.erase(id);
}

std::vector<int32_t> LineScheduler::consumerBoards() const {
    std::lock_guard lock(m_mutex);
    std::vector<int32_t> boards;
    for (const auto& [id, c] : m_consumers)
        for (int32_t address : c.boards)
            if (std::find(boards.begin(), boards.end(), address) == boards.end())
                boards.push_back(address);
    return boards;
}

bool LineScheduler::hasConsumers() const {
    std::lock_guard lock(m_mutex);
    return !m_consumers.empty();
}

void LineScheduler::start(QThread& thread, Start how) {
    m_stopping = false;
    m_home = QThread::currentThread();
    m_polling = true;
    m_ownList = how == Start::OwnListWithoutConsumers && !hasConsumers();
    moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The thread's sleeps (through a reply on the wire) end within a microsecond instead of the default 50 µs
            // of timer slack.
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            m_nextCycle = Clock::now() + kCommInterval;
            if (m_ownList)
                m_commTmr.startAt(m_nextCycle);
            else
                run();
        },
        Qt::QueuedConnection);
}

void LineScheduler::stop(QThread& thread) {
    // A sweep of many boards ends after the board in progress.
    m_stopping = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_active.empty())
                finishStop();
        },
        Qt::QueuedConnection);
    thread.wait();
    m_stopping = false;
}

void LineScheduler::finishStop() {
    m_commTmr.stop();
    m_stepTimer.stop();
    m_sweepTimer.stop();
    m_sweep.reset();
    m_polling = false;
    QThread* own = thread();
    moveToThread(m_home);
    own->quit();
}

void LineScheduler::onCommTimer() {
    m_sweep = Sweep{0, 0, Clock::now()};
    m_sweepDone = false;
    run();
}

void LineScheduler::run() {
    while (step()) {
    }
}

bool LineScheduler::step() {
    // A cycle that ended first: its result, in the order the cycles end.
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        if ((*it)->running())
            continue;
        BoardCycle* ended = *it;
        m_active.erase(it);
        endCycle(*ended);
        return true;
    }
    if (!m_active.empty()) {
        // The step that has waited longest; with interleaving, a board that waits out its 10 ms leaves the line to
        // the next board meanwhile. One exchange at a time: each runs to its end (reply in or timed out) first.
        BoardCycle* next = *std::min_element(m_active.begin(), m_active.end(), [](BoardCycle* a, BoardCycle* b) {
            return a->step().notBefore < b->step().notBefore;
        });
        const LinkStep& s = next->step();
        if (s.notBefore > Clock::now()) {
            if (beginNext())
                return true;
            m_stepTimer.startAt(s.notBefore);
            return false;
        }
        m_transport.setSettings(next->settings());
        const bool ok = m_transport.run(s);
        next->done(ok, m_transport.reply(LinkTransport::kCommBufSize - 1), Clock::now());
        return true;
    }
    if (m_stopping) {
        finishStop();
        return false;
    }
    if (m_sweep) {
        if (!beginNext())
            endSweep();
        return true;
    }
    return startSweep();
}

bool LineScheduler::beginNext() {
    if (!m_sweep || m_stopping || m_sweepDone)
        return false;
    // Another board's cycle begins while one waits only with interleaving on, and only on a bus.
    if (!m_active.empty() &&
        (!m_interleave || !m_active.front()->settings().masterSlave() || m_active.size() >= kInterleaveWidth))
        return false;
    const auto address = nextBoard();
    if (!address) {
        m_sweepDone = true;
        return false;
    }
    if (BoardCycle* cycle = m_line.begin(*address)) {
        m_active.push_back(cycle);
        m_began[cycle] = Clock::now();
    }
    return true;
}

void LineScheduler::runAside(BoardCycle& cycle, std::function<void(BoardCycle&)> done) {
    m_aside = &cycle;
    m_asideDone = std::move(done);
    m_active.push_back(&cycle);
}

void LineScheduler::endCycle(BoardCycle& cycle) {
    if (&cycle == m_aside) {
        m_aside = nullptr;
        std::exchange(m_asideDone, {})(cycle);
        return;
    }
    const auto began = m_began.extract(&cycle);
    const CycleResult result = m_line.end(cycle);
    std::vector<OnResult> served;
    {
        std::lock_guard lock(m_mutex);
        served = servedLocked(result.id.address, began ? began.mapped() : Clock::now());
    }
    for (const OnResult& onResult : served)
        onResult(result);
}

std::vector<LineScheduler::OnResult> LineScheduler::servedLocked(int32_t address, Clock::time_point began) {
    std::vector<OnResult> served;
    const quint64 owner = m_sweep ? m_sweep->consumer : 0;
    for (auto& [id, c] : m_consumers) {
        if (id == owner) {
            if (c.onResult)
                served.push_back(c.onResult);
            continue;
        }
        // A consumer that counts its sweeps (a read, a write's check) waits for cycles of its own: its conversions
        // and copies are timed from them.
        if (c.rate.sweeps != 0 || std::find(c.boards.begin(), c.boards.end(), address) == c.boards.end() ||
            std::find(c.covered.begin(), c.covered.end(), address) != c.covered.end())
            continue;
        const auto early = c.rate.fromStart ? c.rate.interval / 10 : c.rate.interval;
        if (began < c.due - early)
            continue;
        c.covered.push_back(address);
        if (c.onResult)
            served.push_back(c.onResult);
    }
    return served;
}

std::optional<int32_t> LineScheduler::nextBoard() {
    std::vector<int32_t> boards;
    if (m_sweep->consumer == 0) {
        boards = m_line.boards(); // read again at each board, as the list may change in a sweep
    } else {
        std::lock_guard lock(m_mutex);
        const auto it = m_consumers.find(m_sweep->consumer);
        if (it == m_consumers.end())
            return std::nullopt; // removed: its sweep ends after the board in progress
        boards = it->second.boards;
        // What other consumers' cycles gave it already is not polled again.
        while (m_sweep->next < boards.size() && std::find(it->second.covered.begin(), it->second.covered.end(),
                                                          boards[m_sweep->next]) != it->second.covered.end())
            ++m_sweep->next;
    }
    if (m_sweep->next >= boards.size())
        return std::nullopt;
    return boards[m_sweep->next++];
}

void LineScheduler::endSweep() {
    const Sweep sweep = *std::exchange(m_sweep, std::nullopt);
    if (!m_stopping)
        m_line.betweenSweeps();
    // The pause runs from the end of the own list's last cycle, whatever happened in the sweep (a scan's slice).
    if (sweep.consumer == 0)
        m_nextCycle = m_line.cycleEnded() + kCommInterval;
    std::lock_guard lock(m_mutex);
    if (const auto it = m_consumers.find(sweep.consumer); it != m_consumers.end()) {
        Consumer& c = it->second;
        c.covered.clear();
        c.due = (c.rate.fromStart ? sweep.started : m_line.cycleEnded()) + c.rate.interval;
        if (c.rate.sweeps > 0 && ++c.swept >= c.rate.sweeps)
            m_consumers.erase(it);
    }
}

bool LineScheduler::startSweep() {
    if (m_stopping)
        return true;
    std::optional<std::pair<quint64, Clock::time_point>> due;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, c] : m_consumers)
            if (!due || c.due < due->second)
                due = std::pair(id, c.due);
    }
    // The line's own list (the window's board) is due kCommInterval after its last sweep ended, whatever the
    // consumers (programs attached to the window) run meanwhile; it goes first when both are due.
    if (m_ownList && (!due || m_nextCycle <= due->second))
        due = std::pair(quint64(0), m_nextCycle);
    // Idle until the next sweep, a scan has the line meanwhile (the window's own list scans after its sweeps).
    const bool idle = !due || due->second > Clock::now();
    if (idle && !m_ownList && m_line.scanWanted && m_line.scanWanted()) {
        m_line.betweenSweeps();
        return true;
    }
    if (!due)
        return false;
    if (idle) {
        // The own list's pause on the designed timer, to the microsecond in one wake-up.
        if (due->first == 0)
            m_commTmr.startAt(due->second);
        else
            m_sweepTimer.startAt(due->second);
        return false;
    }
    m_sweep = Sweep{due->first, 0, Clock::now()};
    m_sweepDone = false;
    return true;
}

} // namespace es1wr
