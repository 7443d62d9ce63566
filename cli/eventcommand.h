// watch's --on-event: runs the user's command for each event on a thread of its own, one run at a time from a
// bounded queue, each ended when it outlasts its time limit; the poll cycles never wait for it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/sensorevent.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace es1wr {

class EventCommand {
public:
    // Events beyond this many waiting are not run (and said so): a command slower than the events it is given
    // falls behind by this much at most.
    static constexpr std::size_t kQueueLimit = 32;
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};
    // After the time limit the command's process group gets SIGTERM, and SIGKILL this much later.
    static constexpr std::chrono::milliseconds kKillGrace{2'000};
    // What a run prints (stdout and stderr together) goes to the watch's stderr up to this many bytes; the rest is
    // read and dropped, and its size said.
    static constexpr qint64 kOutputLimit = 64 * 1024;

    // The command as the user wrote it, split as a shell would split words (quotes kept together, nothing
    // expanded), its program found in PATH unless it names a path. Empty, with why, when it cannot be run.
    static std::optional<QStringList> parse(const QString& text, QString* why);
    static std::optional<QStringList> split(const QString& text);
    // What a run sees: the program's environment, less the MQTT credentials, with the event's details as
    // ES1WR_EVENT, ES1WR_TIME, ES1WR_BOARD, ... (every detail of SensorEvent::fields(), in upper case).
    static QProcessEnvironment environment(const QProcessEnvironment& base, const SensorEvent& event);

    EventCommand(const QStringList& command, std::chrono::milliseconds timeLimit);
    ~EventCommand();
    EventCommand(const EventCommand&) = delete;
    EventCommand& operator=(const EventCommand&) = delete;

    // Kills the process group of the run going on, if any: for a program that ends without waiting (a second stop
    // signal). Async-signal-safe.
    static void endRunning();
    // How long finish() may take at most: one time limit, and the grace between SIGTERM and SIGKILL.
    std::chrono::milliseconds longestFinish() const { return m_timeLimit + kKillGrace; }

    // Queues a run; never waits. False, and said on stderr, when the queue is full.
    bool post(const SensorEvent& event);
    // At the end of a watch: what is queued runs for one time limit more at most; then what still runs is ended
    // and the rest is dropped, said on stderr.
    void finish();

private:
    void serve();
    void runOne(const SensorEvent& event);

    const QStringList m_command;
    const std::chrono::milliseconds m_timeLimit;
    const QProcessEnvironment m_base;
    std::unique_ptr<QThread> m_thread;

    std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::deque<SensorEvent> m_queue;
    bool m_finishing = false;
    std::optional<std::chrono::steady_clock::time_point> m_giveUpAt; // set by finish()
};

} // namespace es1wr
