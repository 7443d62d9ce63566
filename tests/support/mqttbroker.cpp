// A real mosquitto for a test: its own configuration on a free loopback port, no persistence; stopped and started
// again at will on the same port.
#include "mqttbroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

MqttBroker::MqttBroker() {
    m_port = freePort();
    QFile conf(m_dir.filePath("mosquitto.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                  "log_dest stderr\nlog_type error\n")
                       .arg(m_port)
                       .toUtf8());
    conf.close();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start();
}

MqttBroker::~MqttBroker() {
    stop();
}

int MqttBroker::freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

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
    while (clock.elapsed() < 5000 && running()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}
