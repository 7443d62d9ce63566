// The history's writer: takes what the monitor reports from any thread, and writes it on a thread of its own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecorder.h"

#include "history/historylog.h"

#include <QDateTime>

#include <utility>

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
        m_heldUp = false;
        m_dropped = false;
        m_filter = {};
        m_pending = {};
        if (m_recording)
            restateLocked();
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
    if (m_recording && !m_pending.empty())
        qCWarning(lcHistory).noquote() << QStringLiteral("%1 rows and %2 events not written: %3")
                                              .arg(m_pending.rows.size())
                                              .arg(m_pending.events.size())
                                              .arg(m_status.text);
    m_recording = false;
    m_heldUp = false;
    m_pending = {};
}

bool HistoryRecorder::recording() const {
    std::lock_guard lock(m_mutex);
    return m_recording;
}

HistoryStore::Status HistoryRecorder::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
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

void HistoryRecorder::cycle(const CycleResult& result) {
    const BoardKey board = BoardKey::of(result.id);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int channel = 0; channel < 2; ++channel) {
        if (const auto& r = result.readings[static_cast<std::size_t>(channel)])
            record(board, *r);
        for (const ThresholdResult& t : result.thresholds)
            if (t.channel == channel)
                record(board, t, now);
    }
}

void HistoryRecorder::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    record(BoardKey::of(board), result, QDateTime::currentDateTimeUtc());
}

void HistoryRecorder::sensorEvents(const std::vector<SensorEvent>& events) {
    HistoryFilter::Output out;
    HistoryFilter::events(events, out);
    std::lock_guard lock(m_mutex);
    using Kind = HistoryEvent::Kind;
    for (const HistoryEvent& e : out.events) {
        const QString line =
            e.board.device + u'\n' + QString::number(e.board.address) + u'\n' + QString::number(e.channel.value_or(-1));
        if (e.kind == Kind::AlarmOn || e.kind == Kind::BoardSilent)
            m_standing[line] = e;
        else if (e.kind != Kind::ThresholdsWritten)
            m_standing.erase(line);
        if (m_recording)
            m_pending.events.push_back(e);
    }
}

void HistoryRecorder::restateLocked() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& [line, standing] : m_standing) {
        HistoryEvent e = standing;
        e.msecs = now;
        m_pending.events.push_back(e);
    }
}

void HistoryRecorder::commit() {
    if (!recording() || !followPath())
        return;
    HistoryFilter::Output batch;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty())
            return;
        std::swap(batch, m_pending);
    }
    if (m_store.write(batch.rows, batch.events))
        return resume();
    const HistoryStore::Status why = m_store.lastError();
    if (why.problem != HistoryStore::Problem::Locked)
        return stopRecording(why);
    // Another program holds the store's lock for the moment (a long transaction, a backup): the rows wait for the
    // next commit, in order, ahead of what came meanwhile.
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        batch.rows.insert(batch.rows.end(), m_pending.rows.begin(), m_pending.rows.end());
        batch.events.insert(batch.events.end(), m_pending.events.begin(), m_pending.events.end());
        m_pending = std::move(batch);
        if (m_pending.rows.size() > kMaxPendingRows) {
            dropped = m_pending.rows.size() - kMaxPendingRows;
            m_pending.rows.erase(m_pending.rows.begin(), m_pending.rows.begin() + static_cast<std::ptrdiff_t>(dropped));
            dropped = std::exchange(m_dropped, true) ? 0 : dropped;
        }
    }
    holdUp(why);
    if (dropped > 0)
        qCWarning(lcHistory).noquote()
            << QStringLiteral("%1 is locked for long: the oldest waiting rows are dropped").arg(m_path);
}

// The path no longer names the file being recorded (deleted, moved away, replaced): the file is finished where it
// is now, and recording goes on in what the path names, as at the start: a missing store is made (a rotation
// that moved it away, a user who cleaned up), a store there is added to, anything else stops the recording.
bool HistoryRecorder::followPath() {
    if (m_store.stillAtPath())
        return true;
    if (!m_store.letGo()) {
        const HistoryStore::Status why = m_store.lastError();
        if (why.problem == HistoryStore::Problem::Locked)
            holdUp(why);
        else
            stopRecording(why);
        return false;
    }
    qCWarning(lcHistory).noquote()
        << QStringLiteral("%1 was deleted, moved away or replaced while recording: recording goes on there")
               .arg(m_path);
    const HistoryStore::Status opened = m_store.open(m_path, HistoryStore::Access::Write);
    if (!opened.ok()) {
        stopRecording(opened);
        return false;
    }
    {
        // The new store gets a row of every channel at once, not a minute later.
        std::lock_guard lock(m_mutex);
        m_filter = {};
        restateLocked();
    }
    resume(); // if readers of the old file held it up
    return true;
}

void HistoryRecorder::resume() {
    bool resumed = false;
    {
        std::lock_guard lock(m_mutex);
        resumed = std::exchange(m_heldUp, false);
        m_dropped = false;
        if (resumed)
            m_status = {};
    }
    if (!resumed)
        return;
    qCInfo(lcHistory).noquote() << QStringLiteral("recording into %1 again").arg(m_path);
    emit heldUp(false);
}

void HistoryRecorder::holdUp(const HistoryStore::Status& why) {
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = !std::exchange(m_heldUp, true);
        m_status = why;
    }
    if (!first)
        return;
    qCWarning(lcHistory).noquote() << QStringLiteral("recording held up, rows wait: ") + why.text;
    emit heldUp(true);
}

void HistoryRecorder::stopRecording(const HistoryStore::Status& why) {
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
