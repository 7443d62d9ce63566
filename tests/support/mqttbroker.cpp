// A real mosquitto for a test: its own configuration on a free loopback port, no persistence; stopped and started
// again at will on the same port.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "mqttbroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {
// Runs openssl in dir; true when it succeeded.
bool openssl(const QString& dir, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("openssl"), arguments);
    // A program that cannot start also makes waitForFinished() false, so a machine without openssl
    // gets the same answer as a failed run. The exit status is checked as well as the code,
    // because a crashed process has no meaningful exit code.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

// The configuration and certificates are written once, before the first start(). Each later
// start() reads the same file again, which is how the ports and the CA stay the same across a
// stop.
MqttBroker::MqttBroker(Tls tls) {
    m_port = freePort();
    QString config = QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                    "log_dest stderr\nlog_type error\n")
                         .arg(m_port);
    const QString dir = m_dir.path();
    // Each openssl call needs the files of the one before it: the CA first, then the server's key
    // and request, then the signature. If one fails, m_tlsPort stays 0 and the broker is started
    // with its plain listener alone.
    if (tls == Tls::On &&
        openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                      "2", "-subj", "/CN=es1wr test CA", "-keyout", "ca.key", "-out", "ca.pem"}) &&
        openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                      "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"})) {
        QFile ext(m_dir.filePath("server.ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        ext.close();
        if (openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-days", "2", "-extfile", "server.ext", "-out", "server.pem"})) {
            // Chosen only once the certificate is signed, so a port other than 0 means that the
            // TLS listener is in the configuration.
            m_tlsPort = freePort();
            // Run by root, mosquitto would become the user mosquitto, who may not read the key in our folder.
            if (::geteuid() == 0)
                config += QStringLiteral("user root\n");
            config += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                          .arg(m_tlsPort)
                          .arg(m_dir.filePath("ca.pem"), m_dir.filePath("server.pem"), m_dir.filePath("server.key"));
        }
    }
    QFile conf(m_dir.filePath("mosquitto.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write(config.toUtf8());
    conf.close();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start();
}

MqttBroker::~MqttBroker() {
    stop();
}

// Port 0 lets the system choose. The probe stops listening when it goes out of scope, so the
// number returned can be bound by the broker.
int MqttBroker::freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Waits for the end because start() uses the same QProcess and the same port again. A broker held
// with SIGSTOP does not act on SIGTERM, so it takes the full 5 s and then SIGKILL, which works on
// a stopped process too.
void MqttBroker::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool MqttBroker::start() {
    const QString program = qEnvironmentVariableIsSet("ES1WR_MOSQUITTO") ? qEnvironmentVariable("ES1WR_MOSQUITTO")
                                                                         : QStringLiteral("/usr/sbin/mosquitto");
    m_process.start(program, {"-c", m_dir.filePath("mosquitto.conf")});
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    // A started process does not listen yet, so connecting is tried until it succeeds or 5 s have
    // passed. A refused connection fails at once on loopback; the short sleep below keeps the loop
    // from spinning.
    while (clock.elapsed() < 5000 && running()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}
