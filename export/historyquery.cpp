// /api/v1/history: a sensor's recorded lines over the last hour, day or week, read off the watch's thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/historyquery.h"

#include "export/exportlog.h"
#include "history/historyseries.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace es1wr {

namespace {

// In milliseconds, like the clock value it is taken from: a day comes to 86,400,000 and a week to
// 604,800,000.
constexpr qint64 kHour = 3'600'000;
constexpr char kJson[] = "application/json";

MetricsServer::Answer error(unsigned status, const QString& why) {
    return {status, kJson, QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}).toJson(QJsonDocument::Compact)};
}

// Each line stays an array of its own, [[x, y], ...], so that a chart need not join one to the
// next. x is cut to a whole number, y keeps its fraction.
QJsonArray lines(const std::vector<QList<QPointF>>& of) {
    QJsonArray out;
    for (const QList<QPointF>& line : of) {
        QJsonArray points;
        for (const QPointF& p : line)
            points.append(QJsonArray{static_cast<qint64>(p.x()), p.y()});
        out.append(points);
    }
    return out;
}

} // namespace

HistoryQuery::HistoryQuery(const QString& path, Lookup lookup) : m_path(path), m_lookup(std::move(lookup)) {}

// Gives back the fixed text for the answer's problem member. Reasons A, A, B, A in a row log three
// lines, as only the latest is remembered.
QString HistoryQuery::failed(const QString& why) {
    // The file's path and the system's words are for the log, once, not for whoever asks over HTTP.
    if (why != m_told)
        qCWarning(lcExport).noquote() << QStringLiteral("page: the history cannot be read: ") + why;
    m_told = why;
    return QStringLiteral("the history cannot be read now");
}

MetricsServer::Answer HistoryQuery::answer(const QMap<QByteArray, QByteArray>& arguments) {
    // One unknown argument refuses the whole query, so a misspelt "chanel" is told rather than
    // passed over.
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (it.key() != "board" && it.key() != "channel" && it.key() != "range")
            return error(400, QStringLiteral("this query takes board, channel and range"));
    const QString key = QString::fromUtf8(arguments.value("board"));
    const QByteArray channelText = arguments.value("channel");
    // The default stands in for a missing argument only: an empty "range=" is refused below.
    const QByteArray rangeText = arguments.value("range", "hour");
    // Compared as text, so that "01" or nothing at all is refused and the toInt() below cannot
    // fail.
    if (channelText != "1" && channelText != "2")
        return error(400, QStringLiteral("channel is 1 or 2"));
    qint64 span = 0;
    if (rangeText == "hour")
        span = kHour;
    else if (rangeText == "day")
        span = 24 * kHour;
    else if (rangeText == "week")
        span = 7 * 24 * kHour;
    else
        return error(400, QStringLiteral("range is hour, day or week"));
    const std::optional<BoardKey> board = m_lookup(key);
    if (!board)
        return error(404, QStringLiteral("no board of this watch has that key"));
    // The store and the series of this query count channels from 0, the query and its answer from
    // 1.
    const int channel = channelText.toInt() - 1;

    // Read once, so that the rows asked for, the series' end and the answer's "to" agree.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 from = now - span;
    HistorySeries series(from, now, kColumns);
    QString rom;
    QString problem;
    // The store stays open from one query to the next. A failed open still leads to a 200 with a
    // problem text; a missing store is an ordinary state before the first recording and is not
    // logged.
    if (!m_store.isOpen()) {
        const HistoryStore::Status status = m_store.open(m_path, HistoryStore::Access::Read);
        if (status.problem == HistoryStore::Problem::Missing)
            problem = QStringLiteral("nothing recorded yet");
        else if (!status.ok())
            problem = failed(status.text);
    }
    // Tested again rather than in an else, so that a store opened just above is read by this same
    // query.
    if (m_store.isOpen()) {
        // Rows without a sensor go into the series too but leave rom alone: it ends as that of the
        // last row added with one present.
        const auto add = [&series, &rom](const HistoryRow& row) {
            series.add(row);
            if (row.present)
                rom = row.rom;
            return true;
        };
        // The row before the window goes in first, so that the series knows what held at its start
        // even when nothing was recorded since.
        if (const auto before = m_store.rowBefore(*board, channel, from))
            add(*before);
        // When reading breaks off, the rows added so far stay in the answer, beside the problem.
        if (!m_store.readRows(*board, channel, from, now + 1, add)) {
            problem = failed(m_store.lastError().text);
            m_store.close(); // opened again by the next query
        }
    }
    series.finish(now);
    QJsonArray alarms;
    for (const HistorySeries::Span& s : series.alarms())
        alarms.append(QJsonArray{s.from, s.to});
    const QJsonObject o{
        {QStringLiteral("board"), key},
        {QStringLiteral("channel"), channel + 1},
        {QStringLiteral("range"), QString::fromLatin1(rangeText)},
        {QStringLiteral("from"), from},
        {QStringLiteral("to"), now},
        {QStringLiteral("unit"), QStringLiteral("C")},
        {QStringLiteral("rom"), rom.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(rom)},
        {QStringLiteral("temperature"), lines(series.temperature())},
        {QStringLiteral("th"), lines(series.th())},
        {QStringLiteral("tl"), lines(series.tl())},
        {QStringLiteral("alarms"), alarms},
        {QStringLiteral("problem"), problem.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(problem)},
    };
    return {200, kJson, QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

} // namespace es1wr
