// es1wr-cli watch serving /metrics from a bus of virtual boards: promtool accepts the text, a real Prometheus
// scrapes it and answers a query for the temperature; the listener stays on this machine unless told otherwise.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "exportrun.h"
#include "mqttbroker.h"
#include "simprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {

constexpr int kWaitMs = 30000;

struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

Reply get(const QUrl& url) {
    QNetworkAccessManager manager;
    QNetworkReply* r = manager.get(QNetworkRequest(url));
    QSignalSpy done(r, &QNetworkReply::finished);
    if (!done.wait(10000))
        return {};
    Reply reply{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                r->header(QNetworkRequest::ContentTypeHeader).toByteArray(), r->readAll()};
    r->deleteLater();
    return reply;
}

// The port watch says it serves /metrics on, from its stderr.
quint16 metricsPort(WatchProcess& watch, const QString& host) {
    static const QRegularExpression kLine(QStringLiteral("metrics on http://([^/]+):(\\d+)/metrics"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs && watch.running()) {
        const auto m = kLine.match(watch.err());
        if (m.hasMatch())
            return m.captured(1) == host ? static_cast<quint16>(m.captured(2).toUInt()) : 0;
        QTest::qWait(50);
    }
    return 0;
}

bool connects(const QString& host, quint16 port) {
    QTcpSocket s;
    s.connectToHost(host, port);
    return s.waitForConnected(2000);
}

} // namespace

class TestMetrics : public QObject {
    Q_OBJECT
private slots:
    void promtoolAndPrometheus();
    void listenAddress();
};

void TestMetrics::promtoolAndPrometheus() {
    QTemporaryDir dir;
    SimProcess sim({"--boards", "130,131", "--exec", "temp 0 21.5", "--exec", "board 131 present 1 0"});
    QVERIFY(sim.started());
    WatchProcess watch(
        {"--device", sim.link(), "--mode", "ms1", "--address", "130,131", "--interval", "0.5", "--metrics", "0"});
    const quint16 port = metricsPort(watch, "127.0.0.1");
    QVERIFY2(port != 0, qPrintable(watch.err()));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(get(url).body.contains("es1wr_temperature_celsius{board=\"131\",channel=\"1\","), kWaitMs);
    const Reply reply = get(url);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    QVERIFY2(
        QRegularExpression(R"(\nes1wr_temperature_celsius\{board="130",channel="1",rom="10-[0-9a-f]{12}"\} 21.5\n)")
            .match(QString::fromUtf8(reply.body))
            .hasMatch(),
        reply.body);
    QVERIFY(reply.body.contains("\nes1wr_cycle_duration_seconds_count{board=\"130\"} "));
    QVERIFY2(reply.body.contains("\nes1wr_link_errors_total{board=\"131\",reason=\"crc\"} 0\n"), reply.body);
    QVERIFY(reply.body.contains("\nes1wr_sensor_present{board=\"131\",channel=\"2\"} 0\n"));
    QVERIFY(!reply.body.contains("es1wr_temperature_celsius{board=\"131\",channel=\"2\"}"));

    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    QVERIFY(promtool.waitForStarted());
    promtool.write(reply.body);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(20000));
    QVERIFY2(promtool.exitCode() == 0, promtool.readAllStandardOutput() + promtool.readAllStandardError());
    QCOMPARE(promtool.readAllStandardOutput() + promtool.readAllStandardError(), QByteArray());

    // A real Prometheus scrapes it once a second and answers a query for the temperature.
    const int webPort = MqttBroker::freePort();
    QFile config(dir.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                                "  - job_name: es1wr\n    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                     .arg(port)
                     .toUtf8());
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral("prometheus"),
                     {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir.filePath("data"),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    QVERIFY(prometheus.waitForStarted());
    QUrl query(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(webPort));
    QUrlQuery q;
    q.addQueryItem("query", "es1wr_temperature_celsius{board=\"130\",channel=\"1\"}");
    query.setQuery(q);
    QJsonArray result;
    QTRY_VERIFY_WITH_TIMEOUT(
        (result = QJsonDocument::fromJson(get(query).body).object()["data"].toObject()["result"].toArray(),
         !result.isEmpty()),
        60000);
    const QJsonObject sample = result.first().toObject();
    QCOMPARE(sample["metric"].toObject()["job"].toString(), QString("es1wr"));
    QCOMPARE(sample["value"].toArray().at(1).toString(), QString("21.5"));
    prometheus.terminate();
    QVERIFY(prometheus.waitForFinished(20000));
    QCOMPARE(watch.stop(), 0);
}

// 127.0.0.1 unless an address is given; a port that cannot be had ends the watch before anything is sent.
void TestMetrics::listenAddress() {
    SimProcess sim;
    QVERIFY(sim.started());
    {
        WatchProcess watch({"--device", sim.link(), "--metrics", "0"});
        const quint16 port = metricsPort(watch, "127.0.0.1");
        QVERIFY(port != 0);
        QVERIFY(connects("127.0.0.1", port));
        QVERIFY(!connects("127.0.0.2", port));
    }
    {
        WatchProcess watch({"--device", sim.link(), "--metrics", "127.0.0.2:0"});
        const quint16 port = metricsPort(watch, "127.0.0.2");
        QVERIFY2(port != 0, qPrintable(watch.err()));
        QVERIFY(connects("127.0.0.2", port));
        QVERIFY(!connects("127.0.0.1", port));
    }
    const QString rx = sim.status().value("rx");
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    WatchProcess watch({"--device", sim.link(), "--metrics", QString::number(taken.serverPort())});
    QCOMPARE(watch.wait(), 2);
    QVERIFY2(watch.err().contains(
                 QStringLiteral("cannot listen on 127.0.0.1 port %1 for metrics: ").arg(taken.serverPort())),
             qPrintable(watch.err()));
    QCOMPARE(sim.status().value("rx"), rx);
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
