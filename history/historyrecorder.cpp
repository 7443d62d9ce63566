// The history's writer: takes what the monitor reports from any thread, and writes it on a thread of its own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecorder.h"

#include "history/historylog.h"

#include <QDateTime>

namespace es1wr {

HistoryRecorder::HistoryRecorder() {
    qRegisterMetaType<HistoryStore::Status>();
    m_thread.setObjectName(QStringLiteral("history"));
    m_worker.moveToThread(&m_thread);
}

HistoryRecorder::~HistoryRecorder() {
    stop();
}

HistoryStore::Status HistoryRecorder::start(const QString& path, int retentionDays) {
    stop();
    m_path = path;
    m_retentionDays = retentionDays;
    const HistoryStore::Status opened = m_store.open(path, HistoryStore::Access::Write);
    {
        std::lock_guard lock(m_mutex);
        m_status = opened;
        m_recording = opened.ok();
        m_filter = {};
        m_pending = {};
    }
    if (!opened.ok())
        return opened; // the caller says why, in its own place
    // The timers live on the writer thread: created there, ended there.
    m_thread.start();
    QMetaObject::invokeMethod(
        &m_worker,
        [this] {
            m_commitTimer = new QTimer;
            m_commitTimer->setInterval(kCommitInterval);
            QObject::connect(m_commitTimer, &QTimer::timeout, m_commitTimer, [this] { commit(); });
            m_commitTimer->start();
            m_trimTimer = new QTimer;
            m_trimTimer->setInterval(kTrimInterval);
            QObject::connect(m_trimTimer, &QTimer::timeout, m_trimTimer, [this] { trimOld(); });
            m_trimTimer->start();
        },
        Qt::BlockingQueuedConnection);
    // The first trim after start() returned: a store that has not been trimmed for long may take a while.
    QMetaObject::invokeMethod(
        &m_worker, [this] { trimOld(); }, Qt::QueuedConnection);
    return opened;
}

void HistoryRecorder::stop() {
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            &m_worker,
            [this] {
                delete m_commitTimer;
                delete m_trimTimer;
                m_commitTimer = nullptr;
                m_trimTimer = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // The writer is gone: what is left is written from here.
    commit();
    m_store.close();
    std::lock_guard lock(m_mutex);
    m_recording = false;
}

bool HistoryRecorder::recording() const {
    std::lock_guard lock(m_mutex);
    return m_recording;
}

HistoryStore::Status HistoryRecorder::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void HistoryRecorder::record(const BoardKey& board, const BoardStatus& status) {
    std::lock_guard lock(m_mutex);
    if (m_recording)
        m_filter.board(board, status, m_pending);
}

void HistoryRecorder::record(const BoardKey& board, const SensorReading& reading) {
    std::lock_guard lock(m_mutex);
    if (m_recording)
        m_filter.reading(board, reading, m_pending);
}

void HistoryRecorder::record(const BoardKey& board, const ThresholdResult& result, const QDateTime& time) {
    std::lock_guard lock(m_mutex);
    if (m_recording)
        m_filter.threshold(board, result, time.toMSecsSinceEpoch(), m_pending);
}

void HistoryRecorder::commit() {
    HistoryFilter::Output batch;
    {
        std::lock_guard lock(m_mutex);
        if (!m_recording || m_pending.empty())
            return;
        std::swap(batch, m_pending);
    }
    if (m_store.write(batch.rows, batch.events))
        return;
    const HistoryStore::Status why = m_store.lastError();
    qCWarning(lcHistory).noquote() << QStringLiteral("recording stopped: ") + why.text;
    {
        std::lock_guard lock(m_mutex);
        m_recording = false;
        m_status = why;
    }
    emit failed(why);
}

void HistoryRecorder::trimOld() {
    if (m_retentionDays <= 0 || !recording())
        return;
    const qint64 before = QDateTime::currentDateTimeUtc().addDays(-m_retentionDays).toMSecsSinceEpoch();
    if (!m_store.trim(before))
        qCWarning(lcHistory).noquote() << QStringLiteral("trimming the history: ") + m_store.lastError().text;
}

} // namespace es1wr
