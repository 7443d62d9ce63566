// The history's writer: takes what the monitor reports from any thread, and writes it on a thread of its own in
// one transaction a commit interval, trimming what is older than the retention now and then.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "history/historyfilter.h"
#include "history/historystore.h"
#include "monitor/cyclesink.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <map>
#include <mutex>

namespace es1wr {

class HistoryRecorder : public QObject, public CycleSink {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCommitInterval{500};
    static constexpr std::chrono::hours kTrimInterval{1};
    static constexpr int kDefaultRetentionDays = 365;
    // What waits while the store is locked by others: beyond this many rows the oldest go.
    static constexpr std::size_t kMaxPendingRows = 200'000;

    HistoryRecorder();
    ~HistoryRecorder() override;

    // Opens (or creates) the store on the calling thread and starts the writer; a store that cannot be used is
    // left as it is and nothing is recorded. retentionDays 0 keeps everything.
    HistoryStore::Status start(const QString& path, int retentionDays = kDefaultRetentionDays);
    // Writes what is pending, stops the writer and closes the store.
    void stop();
    bool recording() const;
    // Why nothing is recorded (any more), or why rows wait (recording() true: the store is locked by others for
    // the moment); ok while recording or before start.
    HistoryStore::Status status() const;
    QString path() const { return m_path; }

    // On the thread that runs the cycles (the line monitor's own in the window): each channel's reading and the
    // threshold writes settled on it, then the events the line's detector made of the cycle. Cheap: judged and
    // queued, the writer writes it.
    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;
    void sensorEvents(const std::vector<SensorEvent>& events) override;

    // From any thread; cheap: the reading is judged and queued, the writer thread writes it.
    void record(const BoardKey& board, const SensorReading& reading);
    void record(const BoardKey& board, const ThresholdResult& result, const QDateTime& time);

signals:
    // The writer stopped on a failure (disk full, the file damaged); emitted on the writer's thread.
    void failed(const es1wr::HistoryStore::Status& status);
    // Rows wait because others lock the store, or they are written again; emitted on the writer's thread.
    void heldUp(bool held);

private:
    void commit();
    bool followPath();
    void holdUp(const HistoryStore::Status& why);
    void resume();
    void stopRecording(const HistoryStore::Status& why);
    void trimOld();
    // Queues again what stands (an alarm on, a board silent) for a store begun anew; under m_mutex.
    void restateLocked();

    QThread m_thread;
    QObject m_worker;     // lives on m_thread: what runs there is invoked on it
    HistoryStore m_store; // the writer thread's alone once started
    QTimer* m_commitTimer = nullptr;
    QTimer* m_trimTimer = nullptr;
    QString m_path;
    int m_retentionDays = kDefaultRetentionDays;

    mutable std::mutex m_mutex; // guards what follows
    HistoryFilter m_filter;
    HistoryFilter::Output m_pending;
    // The events that still stand, by board and channel: a store begun while they do starts with them, as it would
    // have had they come after it began.
    std::map<QString, HistoryEvent> m_standing;
    bool m_recording = false;
    bool m_heldUp = false;  // the last write found the store locked
    bool m_dropped = false; // rows were dropped while it was
    HistoryStore::Status m_status;
};

} // namespace es1wr

Q_DECLARE_METATYPE(es1wr::HistoryStore::Status)
