// The board monitor: runs the poll cycle on its own thread and reports what it finds as typed values.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardmonitor.h"

#include "link/linklog.h"
#include "link/linkport.h"
#include "monitor/monitorlog.h"
#include "monitor/thresholdtext.h"

#include <QElapsedTimer>
#include <QFile>

#include <exception>
#include <sys/prctl.h>
#include <thread>

namespace es1wr {

BoardMonitor::BoardMonitor(LinkPort& port, QObject* parent)
    : QObject(parent), m_port(port), m_transport(port), m_commands(m_transport), m_commTmr(this) {
    qRegisterMetaType<BoardStatus>();
    qRegisterMetaType<SensorReading>();
    qRegisterMetaType<ThresholdResult>();
    qRegisterMetaType<LinkStatus>();
    m_thread.setObjectName(QStringLiteral("es1wr-monitor"));
    m_commTmr.setObjectName(QStringLiteral("CommTmr"));
    // A coarse timer may fire 5 % early or late: the pause between two cycles is 100 ms to the millisecond.
    m_commTmr.setTimerType(Qt::PreciseTimer);
    m_commTmr.setSingleShot(true);
    m_commTmr.setInterval(kCommInterval - kWakeEarly);
    connect(&m_commTmr, &QTimer::timeout, this, &BoardMonitor::onCommTimer);
}

BoardMonitor::~BoardMonitor() {
    stop();
    // The environment is the process's: leave it as it was found.
    for (size_t i = 0; i < m_originalDevice.size(); ++i) {
        if (!m_originalDevice[i])
            continue;
        const QByteArray name = "LNKIO_COM" + QByteArray::number(i + 1);
        if (m_originalDevice[i]->isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), *m_originalDevice[i]);
    }
}

void BoardMonitor::setSettings(const LinkSettings& settings) {
    std::lock_guard lock(m_mutex);
    m_requested = settings;
}

LinkSettings BoardMonitor::settings() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

LinkSettings BoardMonitor::activeSettings() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

void BoardMonitor::requestThresholds(const ThresholdRequest& request) {
    if (request.channel < 0 || request.channel > 1)
        return;
    std::lock_guard lock(m_mutex);
    m_pendingWrite[static_cast<size_t>(request.channel)] = request;
}

void BoardMonitor::setPortDevice(int32_t port, const QString& device) {
    if (port < 1 || port > 4)
        return;
    std::lock_guard lock(m_mutex);
    m_pendingDevice[static_cast<size_t>(port - 1)] = device;
}

LinkStatus BoardMonitor::portStatus(int32_t port) const {
    return m_port.status(port);
}

bool BoardMonitor::applyPortDevices(int32_t activePort) {
    std::array<std::optional<QString>, 4> devices;
    {
        std::lock_guard lock(m_mutex);
        devices = std::exchange(m_pendingDevice, {});
    }
    bool activeChanged = false;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i])
            continue;
        const QByteArray name = "LNKIO_COM" + QByteArray::number(i + 1);
        const QByteArray value = QFile::encodeName(*devices[i]);
        if (qgetenv(name.constData()) == value)
            continue;
        // The library reads the variable when it opens the port; only this thread opens it.
        if (!m_originalDevice[i])
            m_originalDevice[i] =
                qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData()) : QByteArray();
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
        activeChanged |= static_cast<int32_t>(i + 1) == activePort;
    }
    return activeChanged;
}

void BoardMonitor::openLink() {
    m_opened = false; // opens also when the settings are those in force
    takeSettings();
    checkLinkStatus();
}

void BoardMonitor::start() {
    if (polling())
        return;
    if (!m_opened)
        openLink();
    moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The thread's sleeps (the acknowledgement's 10 ms, the pause's last stretch) end within a
            // microsecond instead of the default 50 µs of timer slack.
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            m_nextCycle = std::chrono::steady_clock::now() + kCommInterval;
            m_commTmr.start();
        },
        Qt::QueuedConnection);
}

void BoardMonitor::stop() {
    if (!polling())
        return;
    // Queued behind a running cycle: the cycle ends first, then the monitor comes back to this thread.
    QThread* caller = QThread::currentThread();
    QMetaObject::invokeMethod(
        this,
        [this, caller] {
            m_commTmr.stop();
            moveToThread(caller);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void BoardMonitor::onCommTimer() {
    // A timer wakes up to a few milliseconds late; woken early on purpose, the cycle starts on time.
    std::this_thread::sleep_until(m_nextCycle);
    runCycle();
    // Polling goes on whatever happened in this cycle.
    m_nextCycle = std::chrono::steady_clock::now() + kCommInterval;
    m_commTmr.start();
}

void BoardMonitor::runCycle() {
    m_cycleRunning = true;
    QElapsedTimer clock;
    clock.start();
    try {
        cycle(takeSettings());
    } catch (const std::exception& e) {
        qCWarning(lcMonitor, "poll cycle: %s", e.what());
    } catch (...) {
        qCWarning(lcMonitor, "poll cycle: unexpected error");
    }
    checkLinkStatus();
    m_cycleRunning = false;
    emit cycleFinished(clock.nsecsElapsed() / 1000);
}

LinkSettings BoardMonitor::takeSettings() {
    LinkSettings s;
    bool reopen = false;
    {
        std::lock_guard lock(m_mutex);
        s = m_requested;
        if (!m_opened || !s.sameLine(m_active)) {
            reopen = true;
            m_active.port = s.port;
            m_active.baud = s.baud;
            m_active.mode = s.mode;
        }
        m_active.slaveAddress = s.slaveAddress;
    }
    reopen |= applyPortDevices(s.port);
    if (reopen) {
        m_opened = true;
        m_port.LinkOpen(s.port, s.baud, s.mode);
    }
    return s;
}

bool BoardMonitor::probe(int32_t address) {
    LinkSettings s = takeSettings();
    s.slaveAddress = address;
    m_transport.setSettings(s);
    const bool answered = m_commands.probeBoard();
    checkLinkStatus();
    return answered;
}

void BoardMonitor::cycle(const LinkSettings& s) {
    m_transport.setSettings(s);
    m_transport.flushRx();
    const auto k = m_commands.checkBoard();
    const bool answering = k && *k == 1;
    if (m_boardAnswering != answering) {
        m_boardAnswering = answering;
        qCInfo(lcMonitor).noquote() << (answering ? QStringLiteral("the board answers")
                                                  : QStringLiteral("the board does not answer"))
                                    << (s.masterSlave() ? QStringLiteral("at address %1").arg(s.slaveAddress)
                                                        : QString());
    }
    BoardStatus status;
    status.answering = answering;
    if (answering)
        status.release = m_commands.readFwRelease();
    status.time = QDateTime::currentDateTimeUtc();
    status.link = s;
    emit boardStatus(status);
    if (!answering) {
        showAbsent(0, s);
        showAbsent(1, s);
        return;
    }
    pollChannel(0, s);
    pollChannel(1, s);
}

SensorReading BoardMonitor::newReading(uint8_t channel, const LinkSettings& settings) {
    SensorReading r;
    r.channel = channel;
    r.time = QDateTime::currentDateTimeUtc();
    r.link = settings;
    r.sequence = ++m_sequence;
    return r;
}

void BoardMonitor::showAbsent(uint8_t channel, const LinkSettings& settings) {
    const SensorReading r = newReading(channel, settings);
    m_lastAbsent[channel] = r.sequence;
    m_firstConversion[channel].reset();
    emit sensorReading(r);
    dropPendingThresholds(channel, QStringLiteral("no sensor on the line: nothing written"));
}

void BoardMonitor::pollChannel(uint8_t channel, const LinkSettings& settings) {
    const Read<RomCode> rom = m_commands.readRomCode(channel);
    if (!rom.value.present()) {
        showAbsent(channel, settings);
        return;
    }
    // A ROM code spoilt on the line: the sensor still counts as present, but nothing of it is shown.
    bool step = rom.complete && rom.value.crcOk();
    ReadFailure failure = rom.complete ? ReadFailure::BadCrc : ReadFailure::NoReply;
    if (step) {
        step = m_commands.skipRom(channel);
        failure = ReadFailure::NoReply;
    }
    Read<Scratchpad> pad;
    auto padRead = std::chrono::steady_clock::now();
    if (step) {
        padRead = std::chrono::steady_clock::now(); // the earliest the sensor can have been read
        pad = m_commands.readScratchpad(channel);
        // A scratchpad spoilt on the line is a failed read, never a reading.
        step = pad.complete && pad.value.crcOk();
        failure = pad.complete ? ReadFailure::BadCrc : ReadFailure::NoReply;
    }
    std::optional<bool> alarm;
    if (step) {
        alarm = m_commands.readAlarm(channel);
        step = alarm.has_value();
        failure = ReadFailure::NoReply;
    }
    if (step) {
        SensorReading r = newReading(channel, settings);
        r.present = true;
        r.rom = rom.value;
        r.scratchpad = pad.value;
        // Until its first conversion has had time to end, a sensor holds its power-on value, 85.0 °C: that is
        // no reading, and no alarm either.
        const auto& first = m_firstConversion[channel];
        r.converted = first && first->rom == rom.value && padRead - first->started >= m_conversionTime;
        r.alarm = r.converted && *alarm;
        emit sensorReading(r);
    } else {
        emit sensorReadFailed(channel, failure);
    }

    writePendingThresholds(channel);
    m_commands.matchRom(channel, rom.value);
    m_commands.startConversion(channel);
    // A ROM code spoilt on the line says nothing about which sensor converts now.
    auto& first = m_firstConversion[channel];
    if (rom.complete && rom.value.crcOk() && (!first || first->rom != rom.value))
        first = FirstConversion{rom.value, std::chrono::steady_clock::now()};
}

std::optional<ThresholdRequest> BoardMonitor::takePendingThresholds(uint8_t channel) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pendingWrite[channel], std::nullopt);
}

void BoardMonitor::dropped(uint8_t channel, const QString& why) {
    ThresholdResult result;
    result.channel = channel;
    result.outcome = ThresholdResult::Outcome::Dropped;
    result.reason = why;
    emit thresholdResult(result);
}

void BoardMonitor::writePendingThresholds(uint8_t channel) {
    const std::optional<ThresholdRequest> request = takePendingThresholds(channel);
    if (!request)
        return;
    // Confirmed on a reading from before the sensor went away: it may be another sensor now.
    if (request->basedOn < m_lastAbsent[channel]) {
        dropped(channel, QStringLiteral("the sensor went away: nothing written"));
        return;
    }
    ThresholdResult result;
    result.channel = channel;
    QString tlWhy;
    QString thWhy;
    const auto tl = ThresholdText::toByte(request->tl, &tlWhy);
    const auto th = ThresholdText::toByte(request->th, &thWhy);
    if (!tl || !th) {
        result.outcome = ThresholdResult::Outcome::Refused;
        result.reason = !th ? QStringLiteral("TH %1 %2: nothing written").arg(request->th.trimmed(), thWhy)
                            : QStringLiteral("TL %1 %2: nothing written").arg(request->tl.trimmed(), tlWhy);
        qCInfo(lcMonitor).noquote() << "channel" << channel << result.reason;
        emit thresholdResult(result);
        return;
    }
    m_commands.skipRom(channel);
    m_commands.writeThresholds(channel, *tl, *th);
    m_commands.skipRom(channel);
    m_commands.copyScratchpad(channel);
    result.outcome = ThresholdResult::Outcome::Written;
    result.th = static_cast<int8_t>(*th);
    result.tl = static_cast<int8_t>(*tl);
    emit thresholdResult(result);
}

void BoardMonitor::dropPendingThresholds(uint8_t channel, const QString& why) {
    if (takePendingThresholds(channel))
        dropped(channel, why);
}

void BoardMonitor::checkLinkStatus() {
    LinkSettings active;
    {
        std::lock_guard lock(m_mutex);
        active = m_active;
    }
    const LinkStatus status = m_port.status(active.port);
    if (m_linkStatus && *m_linkStatus == status)
        return;
    m_linkStatus = status;
    if (status.code != LinkStatus::Code::Unknown) {
        if (status.up())
            qCInfo(lcLink).noquote() << QStringLiteral("COM%1 \u2192 %2: open").arg(status.port).arg(status.device);
        else
            qCWarning(lcLink).noquote()
                << QStringLiteral("COM%1 \u2192 %2: %3").arg(status.port).arg(status.device, status.text);
    }
    emit linkStatusChanged(status);
}

} // namespace es1wr
