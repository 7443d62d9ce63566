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
#include <thread>

namespace es1wr {

// Polls the boards of one line and hands each finished cycle to m_sinks. Settings, addresses and
// threshold requests are stored under m_mutex by whoever calls, and takeSettings() brings them
// into force when a cycle begins. A cycle then goes through beginOn(), its link steps and
// finishOn(). The scheduler drives this in halves, beginBoard() and endBoard(), so that cycles can
// overlap, while runCycle() and runCycleAt() do it all on the calling thread. Scans use the same
// transport and link status, but a BoardCycle of their own.
LineMonitor::LineMonitor(LinkPort& port, QObject* parent)
    : QObject(parent), m_port(port), m_devices(port), m_transport(port),
      m_scanDriver(ScanDriver::Line{
          [this](const LinkSettings& line, int32_t address) { return probeOn(line, address); },
          [this](const LinkSettings& board, std::function<void(const CycleResult&)> done) {
              // A part of its own: the cycle takes no pending write of a polled board at the same address, and
              // leaves that board's sensors and conversions as its cycles know them.
              m_scanBoard = std::make_unique<BoardCycle>(true);
              m_cycleRunning = true;
              m_cycleClock.start();
              beginOn(*m_scanBoard, board);
              // Ends with finishOn() and not endBoard(), so a scan's cycle goes to the scan
              // driver's callback and not to m_sinks.
              m_scheduler.runAside(*m_scanBoard, [this, done = std::move(done)](BoardCycle& cycle) {
                  const CycleResult result = finishOn(cycle, m_cycleClock);
                  m_cycleRunning = false;
                  done(result);
              });
          },
          [this](bool busy) {
              m_cycleRunning = busy;
              if (!busy)
                  m_cycleEnded = std::chrono::steady_clock::now();
          },
          [this] { return m_scheduler.stopping(); }, [this] { return m_linkStatus ? m_linkStatus->text : QString(); },
          [this](quint64 scan, int asked, int total, int32_t address) {
              emit scanProgress(scan, asked, total, address);
          },
          [this](quint64 scan, const CycleResult& board) { emit scanFound(scan, board); },
          [this](quint64 scan, const QString& why) { emit scanFinished(scan, why); }}),
      m_scheduler(m_transport,
                  LineScheduler::Line{[this] {
                                          // Not listLocked(), which would ask the scheduler back
                                          // for its consumers' boards. As this takes m_mutex, the
                                          // scheduler must not hold its own lock when it calls it.
                                          std::lock_guard lock(m_mutex);
                                          return ownListLocked();
                                      },
                                      [this](int32_t address) { return beginBoard(address); },
                                      [this](BoardCycle& board) { return endBoard(board); }, [this] { scanSlice(); },
                                      [this] { return m_cycleEnded; }, [this] { return m_scanDriver.pending(); }}) {
    // beginOn() passes this one m_line to each board's cycle, a scan's too, so they share one copy
    // limit store and one log of refusals.
    m_line.copyLimit = std::make_shared<CopyLimitStore>();
    m_line.conversionTime = kFirstReadingWait;
    m_line.refuseCopy = [this](ThresholdResult& result, const RomCode& rom, CopyLimitStore::Clock::duration wait) {
        m_refusals.refuse(result, rom, wait);
    };
    // A queued connection copies a signal's arguments, so Qt has to know these types before a
    // signal goes to another thread.
    qRegisterMetaType<BoardStatus>();
    qRegisterMetaType<SensorReading>();
    qRegisterMetaType<ThresholdResult>();
    qRegisterMetaType<LinkStatus>();
    qRegisterMetaType<BoardId>();
    qRegisterMetaType<CycleResult>();
    m_thread.setObjectName(QStringLiteral("es1wr-monitor"));
}

// The polling thread runs callbacks that capture this, so it has to stop before the members go.
LineMonitor::~LineMonitor() {
    stop();
}

// Only stores them: the next takeSettings() reopens the line if needed. Until then settings() and
// activeSettings() can differ.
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

// The caller holds m_mutex. The list is never empty, which the calls of front() rely on: without
// master/slave mode it is the one board 0, whatever addresses were set, and with it an empty
// m_addresses falls back to the settings' own address.
std::vector<int32_t> LineMonitor::ownListLocked() const {
    if (!m_requested.masterSlave())
        return {0};
    return m_addresses.empty() ? std::vector<int32_t>{m_requested.slaveAddress} : m_addresses;
}

// The caller holds m_mutex. Own boards come first and keep their order, then consumers' boards not
// yet in the list: own 1, 2 and a consumer's 2, 5 give 1, 2, 5.
std::vector<int32_t> LineMonitor::listLocked() const {
    std::vector<int32_t> list = ownListLocked();
    if (!m_requested.masterSlave())
        return list;
    // A consumer's boards are polled too (the scheduler's lock is taken under this one, never the other way).
    for (int32_t address : m_scheduler.consumerBoards())
        if (std::find(list.begin(), list.end(), address) == list.end())
            list.push_back(address);
    return list;
}

// False for a board that is polled just because a consumer asked for it, though boards() lists
// that one.
bool LineMonitor::ownBoard(int32_t address) const {
    std::lock_guard lock(m_mutex);
    const std::vector<int32_t> own = ownListLocked();
    return std::find(own.begin(), own.end(), address) != own.end();
}

// Built from the requested settings, so after a change the ids can be ahead of the cycles still
// running with the old ones.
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

quint64 LineMonitor::addConsumer(const std::vector<int32_t>& boards, Rate rate, LineScheduler::OnResult onResult) {
    return m_scheduler.addConsumer(boards, rate, std::move(onResult));
}

void LineMonitor::removeConsumer(quint64 id) {
    m_scheduler.removeConsumer(id);
}

// Goes to the first polled board. The lock is released before the other overload takes it again;
// that one checks the address anew, in case the list changed in between.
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
    std::lock_guard lock(m_mutex);
    const std::vector<int32_t> list = listLocked();
    if (std::find(list.begin(), list.end(), board.address) == list.end()) {
        // Told to the sinks by the thread that runs the cycles, before the next one.
        m_droppedNow.emplace_back(
            board, ThresholdResult{request.channel, ThresholdResult::Outcome::Dropped,
                                   QStringLiteral("%1 is not polled: nothing written").arg(board.name())});
        return;
    }
    // Creates the board's part if it has had no cycle yet, so a request can wait there for the
    // first one.
    m_boards[board.address].request(request);
}

void LineMonitor::setPortDevice(int32_t port, const QString& device) {
    m_devices.request(port, device);
}

LinkStatus LineMonitor::portStatus(int32_t port) const {
    return m_port.status(port);
}

void LineMonitor::openLink() {
    m_opened = false; // opens also when the settings are those in force
    takeSettings();
    checkLinkStatus();
}

void LineMonitor::start(Start how) {
    if (polling())
        return;
    // Opened on the calling thread before the polling thread starts, so the two do not use the
    // line's unguarded members at the same time.
    if (!m_opened)
        openLink();
    m_scheduler.start(m_thread, how);
}

void LineMonitor::stop() {
    if (!polling())
        return;
    m_scheduler.stop(m_thread);
}

void LineMonitor::setNames(std::shared_ptr<NamesSource> names) {
    std::lock_guard lock(m_mutex);
    m_names = std::move(names);
}

// The index counts in the list as it is after takeSettings(). One past its end gives an empty
// result and no call of the sinks' cycle(), though new settings have been taken by then.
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

// The address is not looked up in the polled list. Without master/slave mode it is replaced by 0,
// the key of the only board.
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
    BoardCycle* board = nullptr;
    {
        std::lock_guard lock(m_mutex);
        board = &m_boards[address]; // a part stays where it is: the map never moves it
    }
    CycleResult result = runOn(*board, s, clock);
    m_cycleRunning = false;
    m_sinks.cycle(result);
    return result;
}

BoardCycle* LineMonitor::beginBoard(int32_t address) {
    m_cycleRunning = true;
    m_cycleClock.start();
    // Comes before the lookup in m_boards, because it can erase the parts of boards no longer
    // polled.
    LinkSettings s = takeSettings();
    if (s.masterSlave())
        s.slaveAddress = address;
    else
        address = 0;
    BoardCycle* board = nullptr;
    {
        std::lock_guard lock(m_mutex);
        board = &m_boards[address];
    }
    beginOn(*board, s);
    return board;
}

CycleResult LineMonitor::endBoard(BoardCycle& board) {
    // finishOn() measures with m_cycleClock, which each beginBoard() restarts. If one board begins
    // at 0 ms and another at 10 ms, the clock says 20 ms when the first ends at 30 ms, so the time
    // is set again below.
    CycleResult result = finishOn(board, m_cycleClock);
    // Interleaved, cycles overlap: each counts from its own beginning.
    result.microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - board.begun()).count();
    m_cycleRunning = false;
    m_sinks.cycle(result);
    return result;
}

// Runs after takeSettings(), so the device is the one the line was last opened with; finishOn()
// needs it for the result's id.
void LineMonitor::beginOn(BoardCycle& board, const LinkSettings& s) {
    m_device = m_port.status(s.port).device;
    m_transport.setSettings(s);
    board.begin(m_line, s, m_device);
}

CycleResult LineMonitor::runOn(BoardCycle& board, const LinkSettings& s, const QElapsedTimer& clock) {
    beginOn(board, s);
    // A cycle on the calling thread of a stopped monitor (tests, benchmarks) waits its board's 10 ms here.
    while (board.running()) {
        const LinkStep& step = board.step();
        if (step.notBefore > std::chrono::steady_clock::now())
            std::this_thread::sleep_until(step.notBefore);
        const bool ok = m_transport.run(step);
        // A failed exchange is passed on as well, since the board needs to hear of each step
        // before it can offer the next or stop running.
        board.done(ok, m_transport.reply(LinkTransport::kCommBufSize - 1), std::chrono::steady_clock::now());
    }
    return finishOn(board, clock);
}

CycleResult LineMonitor::finishOn(BoardCycle& board, const QElapsedTimer& clock) {
    CycleResult result = board.take();
    // Before the result's linkStatus is filled, so that it holds the state at the cycle's end and
    // not at its beginning.
    checkLinkStatus();
    m_cycleEnded = std::chrono::steady_clock::now();
    m_refusals.tick(m_cycleEnded);
    result.id = BoardId::of(result.link, m_device);
    // Whole microseconds, the rest dropped: 12,345,678 ns gives 12,345.
    result.microseconds = clock.nsecsElapsed() / 1000;
    result.linkStatus = m_linkStatus.value_or(LinkStatus{});
    // The user's names for the board and its sensors, on every result (a scan's too).
    std::shared_ptr<NamesSource> names;
    {
        // The copied pointer keeps the source alive while it is used without the lock, even if
        // setNames() puts another in its place.
        std::lock_guard lock(m_mutex);
        names = m_names;
    }
    if (names)
        names->current()->apply(result);
    return result;
}

// Under the lock it only copies and tidies; the library and the sinks are called after it is
// released, so a sink may call the monitor back without a deadlock.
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
        // Outside the branch above, so activeSettings() follows the latest address also when the
        // line stays open.
        m_active.slaveAddress = s.slaveAddress;
        letGoOfUnpolledLocked();
        droppedNow = std::exchange(m_droppedNow, {});
    }
    // Before LinkOpen(), so that the open uses the new device. Unlike ||, |= calls apply() even
    // when reopen is already true, so no request is left waiting.
    reopen |= m_devices.apply(s.port);
    if (reopen) {
        // Says that an open was asked for, not that the line is up; checkLinkStatus() finds that
        // out.
        m_opened = true;
        m_port.LinkOpen(s.port, code(s.baud), code(s.mode));
    }
    for (const auto& [board, result] : droppedNow)
        m_sinks.thresholdResult(board, result);
    return s;
}

// The caller holds m_mutex. When the list goes from 1, 2 to 2, 3, board 1's pending write moves to
// board 2 and its part is erased, board 2 keeps what it knows, and board 3 gets a part when first
// used.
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
        it->second.handOver(m_boards[list.front()]);
        it = m_boards.erase(it);
    }
}

LineMonitor::Probe LineMonitor::probe(int32_t address) {
    return probeOn(takeSettings(), address);
}

// One exchange without a BoardCycle, so nothing known of a polled board changes. A link that is
// not up afterwards gives LineLost even if an answer came.
LineMonitor::Probe LineMonitor::probeOn(const LinkSettings& line, int32_t address) {
    LinkSettings s = line;
    s.slaveAddress = address;
    m_transport.setSettings(s);
    const bool answered = m_transport.probe(BoardCommands::checkBoard().bytes);
    checkLinkStatus();
    // A line that hung up during the exchange, or was down before it, asked nobody: its silence says nothing.
    if (m_linkStatus && !m_linkStatus->up())
        return Probe::LineLost;
    return answered ? Probe::Answered : Probe::Silent;
}

quint64 LineMonitor::startScan(const std::vector<int32_t>& addresses) {
    // Started before the wake, so that the woken line finds the scan pending.
    const quint64 scan = m_scanDriver.start(addresses);
    m_scheduler.wake(); // an idle line scans at once
    return scan;
}

void LineMonitor::stopScan(quint64 scan) {
    m_scanDriver.stop(scan);
}

void LineMonitor::scanSlice() {
    LinkSettings line;
    {
        std::lock_guard lock(m_mutex);
        // The settings in force, not the requested ones: a slice does not reopen the line, and new
        // settings wait for the next takeSettings().
        line = m_active;
    }
    // The device of the line now: an idle line has run no cycle that says it.
    m_scanDriver.slice(line, m_port.status(line.port).device);
}

void LineMonitor::checkLinkStatus() {
    LinkSettings active;
    {
        std::lock_guard lock(m_mutex);
        active = m_active;
    }
    const LinkStatus status = m_port.status(active.port);
    // Only a change is logged and signalled, so this can run after each cycle and probe. The first
    // call finds no earlier status and always reports.
    if (m_linkStatus && *m_linkStatus == status)
        return;
    m_linkStatus = status;
    // An unknown state is stored and signalled, but not logged.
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
