// A real mosquitto for a test: its own configuration on a free loopback port, no persistence; stopped and started
// again at will on the same port.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class MqttBroker {
public:
    enum class Tls { Off, On };
    // Starts /usr/sbin/mosquitto (or $ES1WR_MOSQUITTO) listening on 127.0.0.1 at a free port; with Tls::On also
    // over TLS at another, with a certificate for localhost signed by a CA of its own (made with openssl).
    explicit MqttBroker(Tls tls = Tls::Off);
    ~MqttBroker();

    bool running() const { return m_process.state() == QProcess::Running; }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; } // 0 without TLS, or when the certificates could not be made
    QString caFile() const { return m_dir.filePath("ca.pem"); }
    qint64 pid() const { return m_process.processId(); } // to stop it with SIGSTOP, a broker that hangs
    // Ends it with SIGTERM (everything retained is lost: it keeps no store).
    void stop();
    // Starts it again on the same port; true once it listens.
    bool start();

    // A port nobody listens on now, on 127.0.0.1.
    static int freePort();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};
