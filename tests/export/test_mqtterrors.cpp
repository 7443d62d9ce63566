// The MQTT connection's failures in words, against a real mosquitto: a certificate no CA given signed, TLS spoken to
// a plain listener, a broker that ends and one that stops answering; and CA files that cannot be one, refused at
// start.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttclient.h"
#include "mqttbroker.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace es1wr;

namespace {

constexpr int kWaitMs = 20000;

QMutex logMutex;
QStringList logLines;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&logMutex);
    logLines << message;
}

QString logText() {
    QMutexLocker lock(&logMutex);
    return logLines.join(u'\n');
}

MqttClient::Settings settings(const QString& host, int port) {
    MqttClient::Settings s;
    s.host = host;
    s.port = port;
    s.clientId = QStringLiteral("es1wr-test-errors");
    s.statusTopic = QStringLiteral("es1wr/test/status");
    s.keepAlive = std::chrono::seconds{5}; // the least libmosquitto takes
    return s;
}

} // namespace

class TestMqttErrors : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QMutexLocker lock(&logMutex);
        logLines.clear();
        qInstallMessageHandler(collect);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void saidInWords_data() {
        QTest::addColumn<QString>("connect"); // tls (a CA file of the system's, or none), plain, wrong-port
        QTest::addColumn<QString>("then");    // what happens to the broker once connected: nothing, stop, stall
        QTest::addColumn<QStringList>("said");
        QTest::newRow("a certificate no CA of the system's signed")
            << "tls"
            << ""
            << QStringList{"cannot reach localhost:", "the broker's certificate is not trusted (",
                           "checked against the system's CAs"};
        QTest::newRow("a certificate the CA file given did not sign")
            << "tls-other-ca"
            << "" << QStringList{"the broker's certificate is not trusted (", "/etc/ssl/certs/ca-certificates.crt"};
        QTest::newRow("TLS to a plain listener") << "tls-to-plain"
                                                 << "" << QStringList{"TLS: ", "SSL routines"};
        QTest::newRow("the broker ends") << "plain"
                                         << "stop"
                                         << QStringList{"lost the connection", "(the broker closed the connection)"};
        QTest::newRow("the broker stops answering")
            << "plain"
            << "stall" << QStringList{"lost the connection", "(no answer from the broker for 5 s)"};
    }

    // Each failure once in the log, in words that say what to look at; never libmosquitto's "Unknown error" or
    // "A TLS error occurred".
    void saidInWords() {
        QFETCH(QString, connect);
        QFETCH(QString, then);
        QFETCH(QStringList, said);
        MqttBroker broker(MqttBroker::Tls::On);
        QVERIFY(broker.running() && broker.tlsPort() != 0);
        MqttClient::Settings s = settings(QStringLiteral("localhost"), broker.port());
        if (connect.startsWith("tls")) {
            s.tls = true;
            s.port = connect == "tls-to-plain" ? broker.port() : broker.tlsPort();
            if (connect == "tls-to-plain")
                s.cafile = broker.caFile();
            else if (connect == "tls-other-ca")
                s.cafile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        }
        MqttClient client(s);
        QString why;
        QVERIFY2(client.start(&why), qPrintable(why));
        if (!then.isEmpty()) {
            QTRY_VERIFY2_WITH_TIMEOUT(client.connected(), qPrintable(logText()), kWaitMs);
            if (then == "stop")
                broker.stop();
            else
                ::kill(static_cast<pid_t>(broker.pid()), SIGSTOP);
        }
        const auto allSaid = [&said] {
            const QString log = logText();
            return std::all_of(said.begin(), said.end(), [&log](const QString& part) { return log.contains(part); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allSaid(), qPrintable(logText()), kWaitMs);
        if (then == "stall")
            ::kill(static_cast<pid_t>(broker.pid()), SIGCONT);
        client.stop();
        const QString log = logText();
        QVERIFY2(!log.contains("Unknown error") && !log.contains("A TLS error occurred"), qPrintable(log));
    }

    void caFileRefusedAtStart_data() {
        QTest::addColumn<QByteArray>("content"); // the file's; "<dir>", "<fifo>": something else in its place
        QTest::addColumn<QString>("said");
        QTest::newRow("junk") << QByteArray("not a certificate\n") << "holds no certificate in PEM form";
        QTest::newRow("empty") << QByteArray() << "holds no certificate in PEM form";
        QTest::newRow("a damaged certificate")
            << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
            << "holds no certificate in PEM form (error:";
        QTest::newRow("a directory") << QByteArray("<dir>") << "a directory, not a regular file";
        QTest::newRow("a FIFO") << QByteArray("<fifo>") << "a FIFO, not a regular file";
    }

    // What cannot be a CA file is refused by start() with the reason, instead of being tried at every connect.
    void caFileRefusedAtStart() {
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath("ca.pem");
        if (content == "<dir>") {
            QVERIFY(QDir().mkdir(path));
        } else if (content == "<fifo>") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        MqttClient::Settings s = settings(QStringLiteral("localhost"), MqttBroker::freePort());
        s.tls = true;
        s.cafile = path;
        MqttClient client(s);
        QString why;
        QVERIFY(!client.start(&why));
        QVERIFY2(why.contains(path) && why.contains(said), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestMqttErrors)
#include "test_mqtterrors.moc"
