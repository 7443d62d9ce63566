// What one thread hands another in order: a command's thread takes what the line's thread (or the holder of the
// line) told it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <mutex>
#include <optional>

namespace es1wr {

template <typename T> class Handover {
public:
    void push(T value) {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    // The oldest value handed over, if any.
    std::optional<T> take() {
        std::lock_guard lock(m_mutex);
        if (m_values.empty())
            return std::nullopt;
        T value = std::move(m_values.front());
        m_values.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::deque<T> m_values;
};

} // namespace es1wr
