// A board's cycle written as straight code that stops at each exchange: a lazy coroutine that another one can await,
// so the steps of a cycle (and of a threshold write inside it) read in their designed order.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace es1wr {

class CycleTask {
public:
    struct promise_type {
        std::coroutine_handle<> continuation;
        std::exception_ptr exception;

        CycleTask get_return_object() { return CycleTask(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        // At its end the task hands on to whoever awaited it (none: back to whoever resumed it).
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                const auto next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    CycleTask(CycleTask&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    CycleTask& operator=(CycleTask&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    CycleTask(const CycleTask&) = delete;
    CycleTask& operator=(const CycleTask&) = delete;
    ~CycleTask() {
        if (m_handle)
            m_handle.destroy();
    }

    // The outermost task: runs it up to its first stop.
    void start() { m_handle.resume(); }
    bool done() const { return !m_handle || m_handle.done(); }
    std::exception_ptr exception() const { return m_handle ? m_handle.promise().exception : nullptr; }

    // Awaited by another task: runs to its end, then the awaiting task goes on.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    void await_resume() const {
        if (m_handle.promise().exception)
            std::rethrow_exception(m_handle.promise().exception);
    }

private:
    explicit CycleTask(Handle handle) : m_handle(handle) {}
    Handle m_handle;
};

} // namespace es1wr
