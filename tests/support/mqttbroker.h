// A real mosquitto for a test: its own configuration on a free loopback port, no persistence; stopped and started
// again at will on the same port.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class MqttBroker {
public:
    // Starts /usr/sbin/mosquitto (or $ES1WR_MOSQUITTO) listening on 127.0.0.1 at a free port.
    MqttBroker();
    ~MqttBroker();

    bool running() const { return m_process.state() == QProcess::Running; }
    int port() const { return m_port; }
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
};
