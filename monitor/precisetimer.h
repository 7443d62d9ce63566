// A single-shot timer on the thread's event loop that fires at a point of the steady clock, to the microsecond: the
// 10 ms a board waits between its acknowledgement and its poll, without sleeping on the line's thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <memory>

namespace es1wr {

// A QTimer counts whole milliseconds from when it is started, so a wait for a point in time ends up to 1 ms late;
// a timerfd armed with the point itself (CLOCK_MONOTONIC is the steady clock) ends when it is due.
class PreciseTimer : public QObject {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject* parent = nullptr);
    ~PreciseTimer() override;
    void startAt(std::chrono::steady_clock::time_point at);
    void stop();

signals:
    void timeout();

private:
    void fired();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace es1wr
