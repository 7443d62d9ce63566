// The line monitor: owns the line, polls its boards in turn, and hands each board's cycle to its sinks as one result.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linemonitor.h"

#include "link/linklog.h"
#include "link/linkport.h"
#include "monitor/linktexts.h"
#include "monitor/monitorlog.h"
#include "monitor/outsidetext.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>
#include <iterator>
#include <sys/prctl.h>
#include <thread>

namespace es1wr {

namespace {
// A DS18S20's scratchpad from its power-up until its first conversion: 85.0 °C, COUNT REMAIN 12, COUNT PER °C 16.
bool poweredUp(const Scratchpad& pad) {
    return pad.bytes[0] == 0xAA && pad.bytes[1] == 0x00 && pad.bytes[6] == 0x0C && pad.bytes[7] == 0x10;
}
} // namespace

LineMonitor::LineMonitor(LinkPort& port, QObject* parent)
    : QObject(parent), m_port(port), m_transport(port), m_commands(m_transport), m_commTmr(this) {
    qRegisterMetaType<BoardStatus>();
    qRegisterMetaType<SensorReading>();
    qRegisterMetaType<ThresholdResult>();
    qRegisterMetaType<LinkStatus>();
    qRegisterMetaType<BoardId>();
    qRegisterMetaType<CycleResult>();
    m_thread.setObjectName(QStringLiteral("es1wr-monitor"));
    m_commTmr.setObjectName(QStringLiteral("CommTmr"));
    // A coarse timer may fire 5 % early or late: the pause between two cycles is 100 ms to the millisecond.
    m_commTmr.setTimerType(Qt::PreciseTimer);
    m_commTmr.setSingleShot(true);
    m_commTmr.setInterval(kCommInterval - kWakeEarly);
    connect(&m_commTmr, &QTimer::timeout, this, &LineMonitor::onCommTimer);
}

LineMonitor::~LineMonitor() {
    stop();
    // The library is the process's: the ports this monitor named go back to their default.
    for (size_t i = 0; i < m_handedDevice.size(); ++i)
        if (m_handedDevice[i] && !m_handedDevice[i]->isEmpty())
            m_port.setDevice(static_cast<int32_t>(i + 1), QString());
}

void LineMonitor::setSettings(const LinkSettings& settings) {
    std::lock_guard lock(m_mutex);
    m_requested = settings;
}

LinkSettings LineMonitor::settings() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

void LineMonitor::setAddresses(const std::vector<int32_t>& addresses) {
    std::lock_guard lock(m_mutex);
    m_addresses = addresses;
}

std::vector<int32_t> LineMonitor::listLocked() const {
    if (!m_requested.masterSlave())
        return {0};
    if (m_addresses.empty())
        return {m_requested.slaveAddress};
    return m_addresses;
}

std::vector<BoardId> LineMonitor::boards() const {
    std::lock_guard lock(m_mutex);
    const QString device = m_port.status(m_requested.port).device;
    std::vector<BoardId> ids;
    for (int32_t address : listLocked()) {
        LinkSettings s = m_requested;
        s.slaveAddress = address;
        ids.push_back(BoardId::of(s, device));
    }
    return ids;
}

LinkSettings LineMonitor::activeSettings() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

void LineMonitor::addSink(CycleSink* sink) {
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void LineMonitor::removeSink(CycleSink* sink) {
    std::erase(m_sinks, sink);
}

void LineMonitor::requestThresholds(const ThresholdRequest& request) {
    BoardId first;
    {
        std::lock_guard lock(m_mutex);
        LinkSettings s = m_requested;
        s.slaveAddress = listLocked().front();
        first = BoardId::of(s);
    }
    requestThresholds(first, request);
}

void LineMonitor::requestThresholds(const BoardId& board, const ThresholdRequest& request) {
    if (request.channel < 0 || request.channel > 1)
        return;
    const auto channel = static_cast<size_t>(request.channel);
    ThresholdRequest r = request;
    std::lock_guard lock(m_mutex);
    const std::vector<int32_t> list = listLocked();
    if (std::find(list.begin(), list.end(), board.address) == list.end()) {
        // Told to the sinks by the thread that runs the cycles, before the next one.
        m_droppedNow.emplace_back(
            board, ThresholdResult{request.channel, ThresholdResult::Outcome::Dropped,
                                   QStringLiteral("%1 is not polled: nothing written").arg(board.name())});
        return;
    }
    Board& b = m_boards[board.address];
    // The reading it was based on came from the sensor seen now only if that sensor has been there since.
    const auto& seen = b.seen[channel];
    if (!r.confirmedOn && seen && r.basedOn >= seen->since)
        r.confirmedOn = seen->place;
    auto& pending = b.pendingWrite[channel];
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

void LineMonitor::setPortDevice(int32_t port, const QString& device) {
    if (port < 1 || port > 4)
        return;
    std::lock_guard lock(m_mutex);
    m_pendingDevice[static_cast<size_t>(port - 1)] = device;
}

LinkStatus LineMonitor::portStatus(int32_t port) const {
    return m_port.status(port);
}

bool LineMonitor::applyPortDevices(int32_t activePort) {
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
                                                  .arg(QString::number(port), OutsideText::printable(*devices[i]));
            continue;
        }
        m_handedDevice[i] = devices[i];
        activeChanged |= port == activePort;
    }
    return activeChanged;
}

void LineMonitor::openLink() {
    m_opened = false; // opens also when the settings are those in force
    takeSettings();
    checkLinkStatus();
}

void LineMonitor::start() {
    if (polling())
        return;
    if (!m_opened)
        openLink();
    m_stopping = false;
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

void LineMonitor::stop() {
    if (!polling())
        return;
    // A sweep of many boards ends after the board in progress.
    m_stopping = true;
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
    m_stopping = false;
}

void LineMonitor::onCommTimer() {
    // A timer wakes up to a few milliseconds late; woken early on purpose, the sweep starts on time.
    std::this_thread::sleep_until(m_nextCycle);
    // The boards of the list one after the other, with no pause between them.
    std::size_t count = 1;
    for (std::size_t i = 0; i < count && !m_stopping; ++i) {
        runCycle(i);
        std::lock_guard lock(m_mutex);
        count = listLocked().size();
    }
    if (!m_stopping)
        scanSlice();
    // Polling goes on whatever happened in this sweep; the pause runs from the end of its last cycle.
    m_nextCycle = m_cycleEnded + kCommInterval;
    m_commTmr.start();
}

void LineMonitor::setNames(std::shared_ptr<NamesSource> names) {
    std::lock_guard lock(m_mutex);
    m_names = std::move(names);
}

CycleResult LineMonitor::runCycle(std::size_t board) {
    m_cycleRunning = true;
    QElapsedTimer clock;
    clock.start();
    const LinkSettings line = takeSettings();
    int32_t address = -1;
    {
        std::lock_guard lock(m_mutex);
        const std::vector<int32_t> list = listLocked();
        if (board < list.size())
            address = list[board];
    }
    if (address < 0) {
        m_cycleRunning = false;
        return {};
    }
    return runBoard(line, address, clock);
}

CycleResult LineMonitor::runCycleAt(int32_t address) {
    m_cycleRunning = true;
    QElapsedTimer clock;
    clock.start();
    const LinkSettings line = takeSettings();
    return runBoard(line, line.masterSlave() ? address : 0, clock);
}

CycleResult LineMonitor::runBoard(const LinkSettings& line, int32_t address, const QElapsedTimer& clock) {
    LinkSettings s = line;
    if (s.masterSlave())
        s.slaveAddress = address;
    Board* board = nullptr;
    {
        std::lock_guard lock(m_mutex);
        board = &m_boards[address]; // a part stays where it is: the map never moves it
    }
    CycleResult result = runOn(*board, s, clock);
    m_cycleRunning = false;
    for (CycleSink* sink : m_sinks)
        sink->cycle(result);
    return result;
}

CycleResult LineMonitor::runOn(Board& board, const LinkSettings& s, const QElapsedTimer& clock) {
    CycleResult result;
    result.link = s;
    m_result = &result;
    try {
        cycle(board, s, result);
    } catch (const std::exception& e) {
        qCWarning(lcMonitor, "poll cycle: %s", e.what());
    } catch (...) {
        qCWarning(lcMonitor, "poll cycle: unexpected error");
    }
    m_result = nullptr;
    checkLinkStatus();
    m_cycleEnded = std::chrono::steady_clock::now();
    m_floodLog.tick(m_cycleEnded); // a flood of refused writes is summed up also when none follows it
    for (const auto& [rom, thresholds] : std::exchange(m_poweredUp, {}))
        m_copyLimit->setEeprom(rom, thresholds);
    result.id = BoardId::of(s, m_device);
    result.microseconds = clock.nsecsElapsed() / 1000;
    result.linkStatus = m_linkStatus.value_or(LinkStatus{});
    // The user's names for the board and its sensors, on every result (a scan's too).
    std::shared_ptr<NamesSource> names;
    {
        std::lock_guard lock(m_mutex);
        names = m_names;
    }
    if (names)
        names->current()->apply(result);
    return result;
}

LinkSettings LineMonitor::takeSettings() {
    LinkSettings s;
    bool reopen = false;
    std::vector<std::pair<BoardId, ThresholdResult>> droppedNow;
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
        letGoOfUnpolledLocked();
        droppedNow = std::exchange(m_droppedNow, {});
    }
    reopen |= applyPortDevices(s.port);
    if (reopen) {
        m_opened = true;
        m_port.LinkOpen(s.port, code(s.baud), code(s.mode));
    }
    for (const auto& [board, result] : droppedNow)
        for (CycleSink* sink : m_sinks)
            sink->thresholdResult(board, result);
    return s;
}

void LineMonitor::letGoOfUnpolledLocked() {
    std::vector<int32_t> list = listLocked();
    if (list == m_polled)
        return;
    m_polled = list;
    // A board that is no longer polled starts afresh when it is again (it may have lost power meanwhile). A
    // threshold write for it goes on to the first board polled now, which tells why it does not fit there (the
    // window's board at another address or port).
    for (auto it = m_boards.begin(); it != m_boards.end();) {
        if (std::find(list.begin(), list.end(), it->first) != list.end()) {
            ++it;
            continue;
        }
        Board& next = m_boards[list.front()];
        for (size_t channel = 0; channel < 2; ++channel) {
            if (!next.pendingWrite[channel])
                next.pendingWrite[channel] = it->second.pendingWrite[channel];
            if (!next.confirm[channel])
                next.confirm[channel] = it->second.confirm[channel];
        }
        it = m_boards.erase(it);
    }
}

LineMonitor::Probe LineMonitor::probe(int32_t address) {
    return probeOn(takeSettings(), address);
}

LineMonitor::Probe LineMonitor::probeOn(const LinkSettings& line, int32_t address) {
    LinkSettings s = line;
    s.slaveAddress = address;
    m_transport.setSettings(s);
    const bool answered = m_commands.probeBoard();
    checkLinkStatus();
    // A line that hung up during the exchange, or was down before it, asked nobody: its silence says nothing.
    if (m_linkStatus && !m_linkStatus->up())
        return Probe::LineLost;
    return answered ? Probe::Answered : Probe::Silent;
}

quint64 LineMonitor::startScan(const std::vector<int32_t>& addresses) {
    std::lock_guard lock(m_mutex);
    ScanRequest request{++m_scanIds, {}};
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(request.addresses), LinkSettings::validAddress);
    m_scanWanted = request.id;
    m_scanRequested = std::move(request);
    return m_scanWanted;
}

void LineMonitor::stopScan(quint64 scan) {
    std::lock_guard lock(m_mutex);
    // One not yet begun still begins and ends at the next slice, so its end is told like any other.
    if (m_scanWanted == scan)
        m_scanWanted = 0;
}

void LineMonitor::endScan(const QString& why) {
    const quint64 id = m_scan->request.id;
    m_scan.reset();
    emit scanFinished(id, why);
}

void LineMonitor::scanSlice() {
    std::optional<ScanRequest> fresh;
    quint64 wanted = 0;
    LinkSettings line;
    {
        std::lock_guard lock(m_mutex);
        fresh = std::exchange(m_scanRequested, std::nullopt);
        wanted = m_scanWanted;
        line = m_active;
    }
    if (fresh) {
        if (m_scan)
            endScan(QStringLiteral("another scan started"));
        // The line the sweep before has just used, and its device.
        m_scan = Scan{std::move(*fresh), 0, line, m_device};
        if (!line.masterSlave()) {
            endScan(QStringLiteral("point to point, the line has no addresses to ask: choose a master-slave mode"));
            return;
        }
    }
    if (!m_scan)
        return;
    if (m_scan->request.id != wanted) {
        endScan(QStringLiteral("stopped"));
        return;
    }
    // The boards found so far are of the line the scan began on; another line is another scan.
    if (!m_scan->line.sameLine(line) || m_scan->device != m_device) {
        endScan(QStringLiteral("the link settings changed"));
        return;
    }
    m_cycleRunning = true;
    const quint64 id = m_scan->request.id;
    const std::vector<int32_t>& addresses = m_scan->request.addresses;
    const auto total = static_cast<int>(addresses.size());
    QElapsedTimer clock;
    clock.start();
    std::optional<int32_t> lost; // the first address the lost line left unasked
    for (int asked = 0; m_scan->next < addresses.size() && !m_stopping; ++asked) {
        if (asked > 0 && clock.elapsed() >= kScanSlice.count())
            break;
        {
            std::lock_guard lock(m_mutex);
            if (m_scanWanted != id)
                break; // ends at the next slice
        }
        const int32_t address = addresses[m_scan->next];
        const Probe probe = probeOn(m_scan->line, address);
        if (probe == Probe::LineLost) {
            lost = address;
            break;
        }
        ++m_scan->next;
        emit scanProgress(id, static_cast<int>(m_scan->next), total, address);
        if (probe != Probe::Answered)
            continue;
        // A part of its own: the cycle takes no pending write of a polled board at the same address, and leaves
        // that board's sensors and conversions as its cycles know them.
        LinkSettings s = m_scan->line;
        s.slaveAddress = address;
        Board scratch;
        scratch.scanned = true;
        QElapsedTimer cycleClock;
        cycleClock.start();
        const CycleResult found = runOn(scratch, s, cycleClock);
        emit scanFound(id, found);
        if (!found.linkStatus.up() && m_scan->next < addresses.size())
            lost = addresses[m_scan->next];
        break; // the board's cycle ends the slice
    }
    m_cycleEnded = std::chrono::steady_clock::now();
    m_cycleRunning = false;
    // The addresses asked while the line was away got no answer from anyone: a scan that went on would pass over
    // the boards there as missing, and one on the line that comes back may be on another bus.
    if (lost)
        endScan(QStringLiteral("the line was lost at address %1 (%2), the addresses from there on were not asked")
                    .arg(*lost)
                    .arg(m_linkStatus ? m_linkStatus->text : QString()));
    else if (m_scan->next >= addresses.size())
        endScan({});
}

void LineMonitor::cycle(Board& board, const LinkSettings& s, CycleResult& result) {
    m_device = m_port.status(s.port).device;
    m_transport.setSettings(s);
    m_transport.flushRx();
    const auto k = m_commands.checkBoard();
    const bool answering = k && *k == 1;
    if (!board.scanned && board.answering != answering) {
        board.answering = answering;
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
    result.board = status;
    if (!answering) {
        showAbsent(board, 0, s, result);
        showAbsent(board, 1, s, result);
        return;
    }
    pollChannel(board, 0, s, result);
    pollChannel(board, 1, s, result);
}

SensorReading LineMonitor::newReading(uint8_t channel, const LinkSettings& settings) {
    SensorReading r;
    r.channel = channel;
    r.time = QDateTime::currentDateTimeUtc();
    r.link = settings;
    r.sequence = ++m_sequence;
    return r;
}

void LineMonitor::showAbsent(Board& board, uint8_t channel, const LinkSettings& settings, CycleResult& result) {
    const SensorReading r = newReading(channel, settings);
    board.lastAbsent[channel] = r.sequence;
    board.firstConversion[channel].reset();
    {
        std::lock_guard lock(m_mutex);
        board.seen[channel].reset();
    }
    result.readings[channel] = r;
    if (auto& c = board.confirm[channel]) {
        ThresholdResult t{channel, ThresholdResult::Outcome::NotWritten,
                          QStringLiteral("no sensor answered before the write could be read back: it is not "
                                         "confirmed"),
                          c->th, c->tl};
        c.reset();
        finish(t);
    }
    dropPendingThresholds(board, channel, QStringLiteral("no sensor on the line: nothing written"));
}

void LineMonitor::pollChannel(Board& board, uint8_t channel, const LinkSettings& settings, CycleResult& result) {
    const Read<RomCode> rom = m_commands.readRomCode(channel);
    if (!rom.value.present()) {
        showAbsent(board, channel, settings, result);
        return;
    }
    const Thermometer family = rom.value.thermometer();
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
        // So is a temperature no thermometer of the family measures (the register of another family's format, or
        // a fault the CRC-8 cannot see). A family whose temperature is not read has nothing to judge.
        if (step && family != Thermometer::Other && !pad.value.temperature(family)) {
            step = false;
            failure = ReadFailure::Impossible;
        }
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
        const auto& first = board.firstConversion[channel];
        r.converted = first && first->rom == rom.value && padRead - first->started >= m_conversionTime;
        // A sensor nothing has converted since its power-up shows what its EEPROM holds: kept after the
        // cycle's exchanges.
        if ((!first || first->rom != rom.value) && poweredUp(pad.value))
            m_poweredUp.emplace_back(rom.value, pad.value.thresholds());
        using Alarm = SensorReading::Alarm;
        r.alarm = *alarm ? Alarm::On : r.converted ? Alarm::Off : Alarm::NotRead;
        // A device that is no thermometer this program reads has no alarm it could mean.
        if (family == Thermometer::Other)
            r.alarm = Alarm::NotRead;
        {
            std::lock_guard lock(m_mutex);
            auto& seen = board.seen[channel];
            if (!seen || !seen->place.same(*read))
                seen = Board::Seen{*read, r.sequence};
        }
        result.readings[channel] = r;
    } else {
        result.failures[channel] = failure;
    }

    // A write made earlier is settled by this read first; a new one waits until it is.
    if (!confirmWrite(board, channel, read, pad.value))
        writePendingThresholds(board, channel, read, pad.value);
    m_commands.matchRom(channel, rom.value);
    m_commands.startConversion(channel);
    // A ROM code spoilt on the line says nothing about which sensor converts now.
    auto& first = board.firstConversion[channel];
    if (rom.complete && rom.value.crcOk() && (!first || first->rom != rom.value))
        first = Board::FirstConversion{rom.value, std::chrono::steady_clock::now()};
}

std::optional<ThresholdRequest> LineMonitor::takePendingThresholds(Board& board, uint8_t channel) {
    std::lock_guard lock(m_mutex);
    return std::exchange(board.pendingWrite[channel], std::nullopt);
}

void LineMonitor::dropped(uint8_t channel, const QString& why) {
    finish(ThresholdResult{channel, ThresholdResult::Outcome::Dropped, why});
}

void LineMonitor::finish(const ThresholdResult& result) {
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
    // Inside a cycle its result carries it; the monitor calls finish() only in one.
    if (m_result)
        m_result->thresholds.push_back(result);
}

namespace {
QString duration(std::chrono::nanoseconds d) {
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(d).count();
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}
} // namespace

bool LineMonitor::confirmWrite(Board& board, uint8_t channel, const std::optional<SensorPlace>& read,
                               const Scratchpad& pad) {
    auto& c = board.confirm[channel];
    if (!c)
        return false;
    ThresholdResult result;
    result.channel = channel;
    result.th = c->th;
    result.tl = c->tl;
    result.outcome = ThresholdResult::Outcome::NotWritten;
    if (read && c->place.same(*read)) {
        if (pad.th() == c->th && pad.tl() == c->tl) {
            result.outcome = ThresholdResult::Outcome::Written;
            m_copyLimit->setEeprom(read->rom, pad.thresholds());
        } else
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

void LineMonitor::writePendingThresholds(Board& board, uint8_t channel, const std::optional<SensorPlace>& read,
                                         const Scratchpad& pad) {
    const std::optional<ThresholdRequest> request = takePendingThresholds(board, channel);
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
    if (request->basedOn < board.lastAbsent[channel]) {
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
    // A DS18B20, DS1822 or DS1825 takes its configuration byte after TH and TL and spoils it when the write ends
    // without one: it gets back what it showed in this cycle's read, so its resolution stays. A device of another
    // family may take a Write Scratchpad for anything: it gets none.
    std::optional<uint8_t> configuration;
    switch (rom.thermometer()) {
    case Thermometer::DS18S20:
        break;
    case Thermometer::DS18B20:
    case Thermometer::DS1822:
    case Thermometer::DS1825:
        configuration = pad.bytes[4];
        break;
    case Thermometer::Other:
        result.outcome = ThresholdResult::Outcome::Refused;
        result.reason = QStringLiteral("%1 is no thermometer whose thresholds this program writes (family %2): "
                                       "nothing written")
                            .arg(rom.name(), QString::asprintf("0x%02x", rom.family()));
        finish(result);
        return;
    }
    // What the sensor holds already costs no EEPROM copy, but only when its EEPROM is known to hold it too: a write
    // whose copy failed leaves the values in the scratchpad alone, until the next power-up.
    if (pad.thresholds() == asked && m_copyLimit->eeprom(rom) == asked) {
        result.outcome = ThresholdResult::Outcome::Unchanged;
        result.reason = QStringLiteral("the sensor holds TH %1 °C, TL %2 °C already: nothing written")
                            .arg(result.th)
                            .arg(result.tl);
        finish(result);
        return;
    }
    // The copy is taken from the sensor's bucket before the write, so that two programs cannot both take the last.
    if (const auto wait = m_copyLimit->take(rom)) {
        refuseCopy(result, rom, *wait);
        finish(result);
        return;
    }
    bool copySent = false;
    const QString failed = sendThresholds(channel, asked, configuration, copySent);
    if (!copySent)
        m_copyLimit->giveBack(rom);
    if (failed.isEmpty()) {
        board.confirm[channel] = Board::Confirmation{*read, result.th, result.tl, kConfirmCycles};
        return;
    }
    result.outcome = ThresholdResult::Outcome::NotWritten;
    result.reason = failed;
    finish(result);
}

QString LineMonitor::sendThresholds(uint8_t channel, Thresholds thresholds, std::optional<uint8_t> configuration,
                                    bool& copySent) {
    // Skip ROM, Write Scratchpad, Skip ROM, Copy Scratchpad; a step the board or the sensor does not confirm
    // ends the sequence there.
    if (!m_commands.skipRom(channel))
        return QStringLiteral("the sensor did not answer the reset before the write: nothing written");
    if (!m_commands.writeThresholds(channel, thresholds, configuration))
        return QStringLiteral("the board did not acknowledge the write: nothing written");
    if (!m_commands.skipRom(channel))
        return QStringLiteral("the sensor did not answer the reset before the copy: the values reached its "
                              "scratchpad, not its EEPROM");
    copySent = true;
    if (!m_commands.copyScratchpad(channel))
        return QStringLiteral("the board did not acknowledge the copy: the values reached the sensor's scratchpad, "
                              "not its EEPROM");
    return {};
}

void LineMonitor::refuseCopy(ThresholdResult& result, const RomCode& rom, CopyLimitStore::Clock::duration wait) {
    result.outcome = ThresholdResult::Outcome::Refused;
    result.reason = QStringLiteral("the EEPROM of sensor %1 takes %2 copies at once, then one every %3 h; the next in "
                                   "%4: nothing written")
                        .arg(rom.name())
                        .arg(EepromCopyLimit::kBurst)
                        .arg(EepromCopyLimit::kEvery.count())
                        .arg(duration(wait));
    // A flood of commands gives one line per interval, not one per command.
    switch (m_floodLog.admit(rom.name(), 1, result.reason, std::chrono::steady_clock::now())) {
    case LogThrottle::Verdict::Log:
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: %2").arg(result.channel + 1).arg(result.reason);
        break;
    case LogThrottle::Verdict::FloodStart:
        qCInfo(lcMonitor).noquote()
            << QStringLiteral("sensor %1: further refused writes are summed up once a minute").arg(rom.name());
        break;
    case LogThrottle::Verdict::Hold:
        break;
    }
}

void LineMonitor::logRefusals(const LogThrottle::Summary& summary) {
    qCInfo(lcMonitor).noquote() << QStringLiteral(
                                       "sensor %1: %2 more writes refused in the last minute, the latest: %3")
                                       .arg(summary.key)
                                       .arg(summary.count)
                                       .arg(summary.last);
}

void LineMonitor::dropPendingThresholds(Board& board, uint8_t channel, const QString& why) {
    if (takePendingThresholds(board, channel))
        dropped(channel, why);
}

void LineMonitor::checkLinkStatus() {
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
            qCInfo(lcLink).noquote() << LinkTexts::port(status.port, status.device) + QStringLiteral(": open");
        else
            qCWarning(lcLink).noquote() << LinkTexts::port(status.port, status.device) + QStringLiteral(": ") +
                                               status.text;
    }
    emit linkStatusChanged(status);
}

} // namespace es1wr
