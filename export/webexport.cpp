// The page of es1wr-cli watch --web: live panels through an event stream, history charts and a read-only JSON API.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/webexport.h"

#include "export/exportlog.h"

#include <QFile>

namespace es1wr {

namespace {

// Hands the HTTP server finished bytes: the constructor sets the first documents and the opening
// event, start() adds the chart script and listens, and each cycle of a board on the page replaces
// the documents and publishes events. Requests therefore do not reach into m_state, which only the
// constructor and cycle() use. What history queries share with the watch's thread is m_places,
// under its mutex.
constexpr char kJson[] = "application/json";
constexpr char kHtml[] = "text/html; charset=utf-8";

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/page/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

WebExport::WebExport(const MetricsOptions& options, const QList<LinkSettings>& boards, const QString& history)
    : m_options(options), m_state(boards, !history.isEmpty()) {
    // No lock is needed yet, as the server has not been started and no query can run. These places
    // come from the link settings, until a board's first cycle replaces its own.
    for (int i = 0; i < m_state.boards(); ++i)
        m_places[m_state.board(i).key()] = BoardKey::of(m_state.board(i));
    if (!history.isEmpty()) {
        m_history = std::make_unique<HistoryQuery>(history, [this](const QString& key) { return place(key); });
        m_server.setQuery(QByteArrayLiteral("/api/v1/history"), [this](const QMap<QByteArray, QByteArray>& arguments) {
            return m_history->answer(arguments);
        });
    }
    m_server.setEventStream(QByteArrayLiteral("/events"));
    m_server.setDocument(QByteArrayLiteral("/"), kHtml, m_state.html());
    m_server.setDocument(QByteArrayLiteral("/api/v1/boards"), kJson, m_state.json());
    m_server.setDocument(QByteArrayLiteral("/page.js"), "text/javascript; charset=utf-8", resource("page.js"), false);
    m_server.setDocument(QByteArrayLiteral("/page.css"), "text/css; charset=utf-8", resource("page.css"), false);
    // No single board has changed yet, so the first event is empty. The blank line at the end is
    // what closes an event in the stream.
    m_server.publish({}, "event: boards\ndata: " + m_state.json() + "\n\n");
}

// Returns a copy made under the lock, since cycle() may overwrite the entry as soon as the lock is
// released. An unknown key gives nothing.
std::optional<BoardKey> WebExport::place(const QString& key) {
    std::lock_guard lock(m_placesMutex);
    const auto it = m_places.find(key);
    return it == m_places.end() ? std::nullopt : std::optional<BoardKey>(it->second);
}

bool WebExport::start(QString* why) {
    // A missing chart library costs the charts, not the page: it is logged, and the server starts
    // all the same.
    if (m_history) {
        QFile chart(QString::fromLatin1(kChartScript));
        if (chart.open(QIODevice::ReadOnly))
            m_server.setDocument(QByteArrayLiteral("/chart.js"), "text/javascript; charset=utf-8", chart.readAll(),
                                 false);
        else
            qCWarning(lcExport).noquote() << QStringLiteral("page: no charts: %1 cannot be read (%2; Debian's "
                                                            "libjs-chart.js has it)")
                                                 .arg(QString::fromLatin1(kChartScript), chart.errorString());
    }
    return m_server.start(m_options, QStringLiteral("page"), QStringLiteral("the page"), QStringLiteral("/"), why);
}

void WebExport::cycle(const CycleResult& result) {
    m_state.cycle(result);
    const int index = m_state.lastChanged();
    // A board the page does not show changes no document, sends no event and adds no place for
    // queries to find.
    if (index < 0)
        return;
    {
        std::lock_guard lock(m_placesMutex);
        m_places[result.id.key()] = BoardKey::of(result.id);
    }
    const QByteArray json = m_state.json();
    m_server.setDocument(QByteArrayLiteral("/"), kHtml, m_state.html());
    m_server.setDocument(QByteArrayLiteral("/api/v1/boards"), kJson, json);
    m_server.publish("event: board\ndata: " + m_state.boardJson(index) + "\n\n",
                     "event: boards\ndata: " + json + "\n\n");
}

} // namespace es1wr
