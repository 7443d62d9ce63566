// A sink that keeps every cycle result a monitor hands it, for a test to look at from its own thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/cyclesink.h"

#include <mutex>
#include <vector>

class CycleLog : public es1wr::CycleSink {
public:
    void cycle(const es1wr::CycleResult& result) override {
        std::lock_guard lock(m_mutex);
        m_results.push_back(result);
    }
    qsizetype size() const {
        std::lock_guard lock(m_mutex);
        return static_cast<qsizetype>(m_results.size());
    }
    es1wr::CycleResult at(qsizetype i) const {
        std::lock_guard lock(m_mutex);
        return m_results.at(static_cast<size_t>(i));
    }
    es1wr::CycleResult last() const { return at(size() - 1); }
    bool isEmpty() const { return size() == 0; }

private:
    mutable std::mutex m_mutex;
    std::vector<es1wr::CycleResult> m_results;
};
