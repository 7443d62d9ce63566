// A program's read of its boards through the line's scheduler.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardread.h"

#include <algorithm>
#include <mutex>

namespace es1wr {

struct BoardRead::State {
    LineMonitor& monitor;
    std::vector<int32_t> boards;
    Done done;
    std::chrono::milliseconds conversion;

    std::mutex mutex;
    bool over = false; // done, or the read was ended
    quint64 consumer = 0;
    int sweep = 0;       // 0: the sweep that starts the conversions, 1: the one that reads, 2: the boards again
    std::size_t got = 0; // results of the sweep so far
    std::vector<std::size_t> again; // the boards of the third sweep (indices into boards)
    std::vector<CycleResult> results;

    State(LineMonitor& m, std::vector<int32_t> b, Done d, std::chrono::milliseconds c)
        : monitor(m), boards(std::move(b)), done(std::move(d)), conversion(c), results(boards.size()) {}

    // The consumer's result, on the line's thread.
    static void onResult(const std::shared_ptr<State>& self, const CycleResult& result) {
        std::vector<CycleResult> finished;
        {
            std::lock_guard lock(self->mutex);
            if (self->over)
                return;
            if (!self->take(result))
                return;
            if (!self->sweepEnded(self))
                return;
            self->over = true;
            finished = std::move(self->results);
        }
        self->done(std::move(finished));
    }

    // Files a result of the sweep under way; false while the sweep has more to come.
    bool take(const CycleResult& result) {
        const std::size_t count = sweep == 2 ? again.size() : boards.size();
        if (sweep > 0) {
            // Interleaved, cycles end in any order: a result goes where its board is.
            const auto it = std::find(boards.begin(), boards.end(), result.id.address);
            const auto i = static_cast<std::size_t>(it == boards.end() ? 0 : it - boards.begin());
            results[i] = result;
        }
        return ++got >= count;
    }

    // The sweep's last result is in: begins the next sweep, or says the read is over; under the mutex.
    bool sweepEnded(const std::shared_ptr<State>& self) {
        got = 0;
        if (sweep == 0) {
            sweep = 1; // the consumer's second sweep follows the conversion time by itself
            return false;
        }
        if (sweep == 2)
            return true;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (!results[i].complete())
                again.push_back(i);
        if (again.empty())
            return true;
        sweep = 2;
        std::vector<int32_t> addresses;
        for (std::size_t i : again)
            addresses.push_back(boards[i]);
        consumer = monitor.addConsumer(addresses, LineMonitor::Rate{conversion, false, conversion, 1},
                                       [self](const CycleResult& r) { onResult(self, r); });
        return false;
    }
};

BoardRead::BoardRead(LineMonitor& monitor, std::vector<int32_t> boards, Done done, std::chrono::milliseconds conversion)
    : m_state(std::make_shared<State>(monitor, std::move(boards), std::move(done), conversion)) {
    if (m_state->boards.empty())
        return;
    std::lock_guard lock(m_state->mutex);
    const std::shared_ptr<State> state = m_state;
    m_state->consumer = monitor.addConsumer(m_state->boards, LineMonitor::Rate{conversion, false, {}, 2},
                                            [state](const CycleResult& r) { State::onResult(state, r); });
}

BoardRead::~BoardRead() {
    quint64 consumer = 0;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->over = true;
        consumer = m_state->consumer;
    }
    if (consumer != 0)
        m_state->monitor.removeConsumer(consumer);
}

} // namespace es1wr
