// The window's side of a line another program of ours holds: attaches to the holder, checks that it polls the line
// as the window would, and takes the holder's cycles of the window's board as the window's own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "monitor/cyclesink.h"
#include "monitor/namessource.h"
#include "monitor/thresholdrequest.h"
#include "service/linemessage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace es1wr {

class LineClient;

// Works on a thread of its own, asleep in poll() on the holder's socket between the holder's lines: the GUI thread
// never waits for the holder, and nothing runs while nothing comes. The cycles and threshold results go to the sink
// on that thread, as a line monitor's go to its sinks on its poll thread: the window's companions (history, events)
// and panels take them the same way. The signals come from that thread; connect them queued to a QObject's thread.
class AttachedLine : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QStringList sockets;                  // where holders serve the line (SocketPath::servedAt), tried in order
        QString device;                       // the line's device as this program's link library names it
        LinkSettings settings;                // the window's: port, baud rate, mode and (on a bus) its board's address
        std::chrono::milliseconds pause{100}; // from the end of each of the window's cycles to the next
        QString client;                       // who attaches, for the holder's log ("es1wr")
        // The modes as the user picks them (the window's captions), by code: what a mismatch asks the user to choose.
        std::array<QString, 3> modeNames;
    };

    // sink and names must outlive this object; names may be none.
    AttachedLine(Setup setup, CycleSink& sink, std::shared_ptr<NamesSource> names, QObject* parent = nullptr);
    // Detaches: the holder's socket closes and the thread ends; nothing reaches the sink after this.
    ~AttachedLine() override;
    AttachedLine(const AttachedLine&) = delete;
    AttachedLine& operator=(const AttachedLine&) = delete;

    void start();
    // A threshold write through the holder, based on a reading it sent; its outcome comes in the cycle that settles
    // it, as on the line, or through writeRefused(). From any thread.
    void requestThresholds(const ThresholdRequest& request);

    // "es1wr-cli watch (pid 4242)"; empty until the holder's banner came.
    QString holder() const;

    // Why a holder's line is not the one the window would open, in words that name what the user must choose
    // ("held by es1wr-cli watch (pid 4242) at 9600 baud: choose 9600 baud to attach"); empty when it is.
    static QString mismatch(const QString& holder, const DescribeReply& line, const LinkSettings& wanted,
                            const std::array<QString, 3>& modeNames);

signals:
    // The holder polls the window's board for it now.
    void attached(const QString& holder);
    // The holder polls the line otherwise than the window would (or will not poll the board): nothing is asked of it.
    // The attachment stays, so that ended() tells when the holder goes.
    void mismatched(const QString& why);
    // A threshold write the holder did not take, with why and what to do: nothing was written.
    void writeRefused(int channel, const QString& why);
    // The holder went (reached: it had answered), or none of the sockets led to one that answers.
    void ended(const QString& why, bool reached);

private:
    void run();
    // Waits until the holder sends something or a request (or the end) is asked for, at most timeout (negative: no
    // limit); false when the end is asked for.
    bool wait(int fd, std::chrono::milliseconds timeout);
    void take(const LineReply& reply);
    void deliver(CycleResult cycle);
    void sendRequests();
    // The board as the window's own line names it.
    BoardId board() const;

    const Setup m_setup;
    CycleSink& m_sink;
    const std::shared_ptr<NamesSource> m_names;
    int m_wake = -1; // an eventfd: a request, or the end
    std::atomic<bool> m_stop = false;
    std::thread m_thread;

    mutable std::mutex m_mutex; // guards what follows
    std::vector<ThresholdRequest> m_requests;
    QString m_holder;

    // The thread's own.
    std::unique_ptr<LineClient> m_client;
    QString m_refusal;                      // why the holder is not asked for anything (empty: it polls the board)
    std::map<int64_t, int> m_pendingWrites; // set request id -> channel
    std::optional<int64_t> m_watchId;
};

} // namespace es1wr
