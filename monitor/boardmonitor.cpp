// The board monitor: runs the poll cycle on its own thread and reports what it finds as typed values.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardmonitor.h"

#include "link/linklog.h"
#include "link/linkport.h"
#include "monitor/monitorlog.h"

#include <QElapsedTimer>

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
    // The library is the process's: the ports this monitor named go back to their default.
    for (size_t i = 0; i < m_handedDevice.size(); ++i)
        if (m_handedDevice[i] && !m_handedDevice[i]->isEmpty())
            m_port.setDevice(static_cast<int32_t>(i + 1), QString());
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
    const auto channel = static_cast<size_t>(request.channel);
    ThresholdRequest r = request;
    std::lock_guard lock(m_mutex);
    // The reading it was based on came from the sensor seen now only if that sensor has been there since.
    const auto& seen = m_seen[channel];
    if (!r.confirmedOn && seen && r.basedOn >= seen->since)
        r.confirmedOn = seen->place;
    auto& pending = m_pendingWrite[channel];
    if (pending && pending->confirmedOn && r.confirmedOn && pending->confirmedOn->same(*r.confirmedOn)) {
        if (r.keepTh && !pending->keepTh) {
            r.thresholds.th = pending->thresholds.th;
            r.keepTh = false;
        }
        if (r.keepTl && !pending->keepTl) {
            r.thresholds.tl = pending->thresholds.tl;
            r.keepTl = false;
        }
    }
    pending = r;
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
        if (m_handedDevice[i] == devices[i])
            continue;
        const auto port = static_cast<int32_t>(i + 1);
        if (!m_port.setDevice(port, *devices[i])) {
            qCWarning(lcMonitor).noquote() << QStringLiteral("COM%1: the link library refuses the device %2: "
                                                             "not an absolute path, or longer than 255 bytes")
                                                  .arg(port)
                                                  .arg(*devices[i]);
            continue;
        }
        m_handedDevice[i] = devices[i];
        activeChanged |= port == activePort;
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
        m_port.LinkOpen(s.port, code(s.baud), code(s.mode));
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
    m_device = m_port.status(s.port).device;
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
    {
        std::lock_guard lock(m_mutex);
        m_seen[channel].reset();
    }
    emit sensorReading(r);
    if (auto& c = m_confirm[channel]) {
        ThresholdResult result{channel, ThresholdResult::Outcome::NotWritten,
                               QStringLiteral("no sensor answered before the write could be read back: it is not "
                                              "confirmed"),
                               c->th, c->tl};
        c.reset();
        finish(result);
    }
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
    std::optional<SensorPlace> read; // the sensor this cycle read whole, and where
    if (step) {
        read = SensorPlace{settings, m_device, channel, rom.value};
        SensorReading r = newReading(channel, settings);
        r.present = true;
        r.rom = rom.value;
        r.scratchpad = pad.value;
        // Until its first conversion has had time to end, a sensor holds its power-on value, 85.0 °C: that is
        // no reading. Its alarm flag is the board's answer, but a clear one says nothing yet (see Alarm).
        const auto& first = m_firstConversion[channel];
        r.converted = first && first->rom == rom.value && padRead - first->started >= m_conversionTime;
        using Alarm = SensorReading::Alarm;
        r.alarm = *alarm ? Alarm::On : r.converted ? Alarm::Off : Alarm::NotRead;
        {
            std::lock_guard lock(m_mutex);
            auto& seen = m_seen[channel];
            if (!seen || !seen->place.same(*read))
                seen = Seen{*read, r.sequence};
        }
        emit sensorReading(r);
    } else {
        emit sensorReadFailed(channel, failure);
    }

    // A write made earlier is settled by this read first; a new one waits until it is.
    if (!confirmWrite(channel, read, pad.value))
        writePendingThresholds(channel, read, pad.value);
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
    finish(result);
}

void BoardMonitor::finish(const ThresholdResult& result) {
    switch (result.outcome) {
    case ThresholdResult::Outcome::Written:
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: TH %2 °C, TL %3 °C written, copied to the EEPROM "
                                                      "and read back")
                                           .arg(result.channel + 1)
                                           .arg(result.th)
                                           .arg(result.tl);
        break;
    case ThresholdResult::Outcome::NotWritten: // the front ends tell their users; this is the monitor's own record
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: %2").arg(result.channel + 1).arg(result.reason);
        break;
    case ThresholdResult::Outcome::Refused: // an EEPROM flood is logged by refuseCopy(), once per interval
    case ThresholdResult::Outcome::Dropped:
    case ThresholdResult::Outcome::Unchanged:
        break;
    }
    emit thresholdResult(result);
}

namespace {
QString duration(std::chrono::steady_clock::duration d) {
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(d).count();
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}
} // namespace

bool BoardMonitor::confirmWrite(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad) {
    auto& c = m_confirm[channel];
    if (!c)
        return false;
    ThresholdResult result;
    result.channel = channel;
    result.th = c->th;
    result.tl = c->tl;
    result.outcome = ThresholdResult::Outcome::NotWritten;
    if (read && c->place.same(*read)) {
        if (pad.th() == c->th && pad.tl() == c->tl)
            result.outcome = ThresholdResult::Outcome::Written;
        else
            result.reason = QStringLiteral("the sensor holds TH %1 °C, TL %2 °C after the write: it did not take it")
                                .arg(pad.th())
                                .arg(pad.tl());
    } else if (read) {
        result.reason = c->place.change(*read) + QStringLiteral(": the write could not be read back");
    } else if (--c->cyclesLeft > 0) {
        return true;
    } else {
        result.reason = QStringLiteral("the sensor could not be read back after the write: it is not confirmed");
    }
    c.reset();
    finish(result);
    return false;
}

void BoardMonitor::writePendingThresholds(uint8_t channel, const std::optional<SensorPlace>& read,
                                          const Scratchpad& pad) {
    const std::optional<ThresholdRequest> request = takePendingThresholds(channel);
    if (!request)
        return;
    ThresholdResult result;
    result.channel = channel;
    Thresholds asked = request->thresholds;
    if (request->keepTh)
        asked.th = pad.th();
    if (request->keepTl)
        asked.tl = pad.tl();
    // Confirmed on a reading from before the sensor went away: it may be another sensor now.
    if (request->basedOn < m_lastAbsent[channel]) {
        dropped(channel, QStringLiteral("the sensor went away: nothing written"));
        return;
    }
    // Only the very sensor the values were confirmed on, read whole at the same place in this cycle, is written.
    if (!read) {
        dropped(channel, QStringLiteral("the sensor could not be read in this cycle: nothing written"));
        return;
    }
    if (!request->confirmedOn) {
        dropped(channel, QStringLiteral("another sensor was read on the channel since the values were confirmed: "
                                        "nothing written"));
        return;
    }
    if (const QString change = request->confirmedOn->change(*read); !change.isEmpty()) {
        dropped(channel, change + QStringLiteral(": nothing written"));
        return;
    }
    result.th = asked.th;
    result.tl = asked.tl;
    const RomCode& rom = read->rom;
    // What the sensor holds already costs no EEPROM copy, unless an earlier write reached its scratchpad only.
    if (pad.th() == result.th && pad.tl() == result.tl && !m_copyOwed.contains(rom.bytes)) {
        result.outcome = ThresholdResult::Outcome::Unchanged;
        result.reason = QStringLiteral("the sensor holds TH %1 °C, TL %2 °C already: nothing written")
                            .arg(result.th)
                            .arg(result.tl);
        finish(result);
        return;
    }
    if (const auto wait = m_copyLimit.wait(rom, m_copyClock())) {
        refuseCopy(result, rom, *wait);
        finish(result);
        return;
    }
    const QString failed = sendThresholds(channel, rom, asked);
    if (failed.isEmpty()) {
        m_confirm[channel] = Confirmation{*read, result.th, result.tl, kConfirmCycles};
        return;
    }
    result.outcome = ThresholdResult::Outcome::NotWritten;
    result.reason = failed;
    finish(result);
}

QString BoardMonitor::sendThresholds(uint8_t channel, const RomCode& rom, Thresholds thresholds) {
    // Skip ROM, Write Scratchpad, Skip ROM, Copy Scratchpad; a step the board or the sensor does not confirm
    // ends the sequence there.
    if (!m_commands.skipRom(channel))
        return QStringLiteral("the sensor did not answer the reset before the write: nothing written");
    if (!m_commands.writeThresholds(channel, thresholds))
        return QStringLiteral("the board did not acknowledge the write: nothing written");
    m_copyOwed.insert(rom.bytes);
    if (!m_commands.skipRom(channel))
        return QStringLiteral("the sensor did not answer the reset before the copy: the values reached its "
                              "scratchpad, not its EEPROM");
    m_copyLimit.take(rom, m_copyClock());
    if (!m_commands.copyScratchpad(channel))
        return QStringLiteral("the board did not acknowledge the copy: the values reached the sensor's scratchpad, "
                              "not its EEPROM");
    m_copyOwed.erase(rom.bytes);
    return {};
}

void BoardMonitor::refuseCopy(ThresholdResult& result, const RomCode& rom, std::chrono::steady_clock::duration wait) {
    result.outcome = ThresholdResult::Outcome::Refused;
    result.reason = QStringLiteral("the EEPROM of sensor %1 takes %2 copies at once, then one every %3 h; the next in "
                                   "%4: nothing written")
                        .arg(rom.name())
                        .arg(EepromCopyLimit::kBurst)
                        .arg(EepromCopyLimit::kEvery.count())
                        .arg(duration(wait));
    // A flood of commands gives one line per interval, not one per command.
    const auto now = std::chrono::steady_clock::now();
    const auto [it, first] = m_floodLog.try_emplace(rom.bytes);
    FloodLog& log = it->second;
    ++log.refused;
    if (!first && now - log.logged < kFloodLogInterval)
        return;
    if (log.refused == 1)
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: %2").arg(result.channel + 1).arg(result.reason);
    else
        qCInfo(lcMonitor).noquote() << QStringLiteral("sensor %1: %2 writes refused in the last %3 s: its EEPROM "
                                                      "takes no copy for %4")
                                           .arg(rom.name())
                                           .arg(log.refused)
                                           .arg(std::chrono::ceil<std::chrono::seconds>(now - log.logged).count())
                                           .arg(duration(wait));
    log.logged = now;
    log.refused = 0;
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
