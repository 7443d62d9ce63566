// The line monitor: owns the one line, polls the boards on it in turn, and hands each board's cycle to its sinks
// as one result.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linkport.h"
#include "link/linksettings.h"
#include "link/linkstatus.h"
#include "link/linktransport.h"
#include "monitor/boardcycle.h"
#include "monitor/boardid.h"
#include "monitor/boardstatus.h"
#include "monitor/copylimitstore.h"
#include "monitor/copyrefusals.h"
#include "monitor/cycleresult.h"
#include "monitor/cyclesink.h"
#include "monitor/librarydevices.h"
#include "monitor/linescheduler.h"
#include "monitor/logthrottle.h"
#include "monitor/namessource.h"
#include "monitor/readfailure.h"
#include "monitor/scandriver.h"
#include "monitor/sensorplace.h"
#include "monitor/sensorreading.h"
#include "monitor/sinklist.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace es1wr {

// Every front end (the window, the command line, the exporters) drives the boards of a line through this class
// alone. Requests (settings, threshold writes) may come from any thread; the cycle reads them at fixed points:
// the settings at the start of a sweep, a channel's threshold write after that channel's reads.
class LineMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCommInterval = LineScheduler::kCommInterval; // sweep end to next
    // The longest a DS18S20 converts, and a margin for the Convert T request to reach the sensor on a slow line.
    static constexpr std::chrono::milliseconds kConversionTime{750};
    static constexpr std::chrono::milliseconds kConversionMargin{100};

    // port must outlive the monitor and is used by it alone.
    explicit LineMonitor(LinkPort& port, QObject* parent = nullptr);
    ~LineMonitor() override;

    // The settings the next sweep uses; a different port, baud rate or mode opens the link again. The board polled
    // is the one at the settings' address, until setAddresses() names others.
    void setSettings(const LinkSettings& settings);
    LinkSettings settings() const;
    // Master-slave: the addresses of the boards polled in turn, in this order (empty: the settings' own address).
    void setAddresses(const std::vector<int32_t>& addresses);
    // Whether the address is one of the monitor's own list (not only a consumer's board); from any thread.
    bool ownBoard(int32_t address) const;
    // The boards a sweep polls, in order, as the settings name them now (device: the link status's).
    std::vector<BoardId> boards() const;
    // What the link was last opened with.
    LinkSettings activeSettings() const;
    // How long a sensor's first conversion may take before its scratchpad holds a temperature (a faster
    // virtual board in tests).
    void setConversionTime(std::chrono::milliseconds time) { m_line.conversionTime = time; }
    // The same by default: the longest conversion and the margin for its request to reach the sensor.
    static constexpr std::chrono::milliseconds kFirstReadingWait = kConversionTime + kConversionMargin;
    // The device port 1..4 stands for (empty: the library's default, the user's LNKIO_COMn, else /dev/ttyS(n-1)),
    // handed to the link library by the monitor's own thread before its next cycle; a changed device of the port in
    // use opens the link again.
    void setPortDevice(int32_t port, const QString& device);
    // The link library's release number.
    int32_t libraryRelease() const { return m_port.LinkGetRelease(); }
    // Why the link of a port is up or down and which device it stands for; from any thread.
    LinkStatus portStatus(int32_t port) const;

    // The names every result carries (its board's and its sensors'), from any thread; none: no names.
    void setNames(std::shared_ptr<NamesSource> names);

    // Where results go: called on the thread that runs the cycles. Added and removed from any thread, also while
    // polling: a sink removed is not called after removeSink() returns.
    void addSink(CycleSink* sink) { m_sinks.add(sink); }
    void removeSink(CycleSink* sink) { m_sinks.remove(sink); }

    // A consumer: boards of this line (addresses; 0 point to point) polled at its rate while the monitor polls, each
    // result to the sinks and to onResult (on the polling thread). A monitor started without consumers polls its own
    // list with the window's pause, kCommInterval from the end of each sweep; one started with consumers polls theirs,
    // each at its rate, and idles when the last is removed. From any thread.
    using Rate = LineScheduler::Rate;
    quint64 addConsumer(const std::vector<int32_t>& boards, Rate rate, LineScheduler::OnResult onResult = {});
    void removeConsumer(quint64 id);
    // Master-slave: boards interleaved on the bus while they wait between acknowledgement and poll (see
    // LineScheduler). Off by default; from any thread.
    void setInterleave(bool on) { m_scheduler.setInterleave(on); }

    // A threshold change for a board (the first of the list when none is named), written after the channel's reads
    // of its next cycle that reads the very sensor it was confirmed on (request.basedOn) at the same place. Its
    // result comes once a later read of the sensor's scratchpad shows the new values (or why not). A second request
    // for the channel before the write merges into the first: its values win, the first's stand where it keeps
    // what the sensor holds. A request for a board the monitor does not poll is dropped at once. From any thread.
    void requestThresholds(const ThresholdRequest& request);
    void requestThresholds(const BoardId& board, const ThresholdRequest& request);
    // A write waits this many cycles whose read of its sensor fails for the read that confirms it.
    static constexpr int kConfirmCycles = BoardCycle::kConfirmCycles;
    // Where the EEPROM copy limit is kept (by default the file every program of the user, or the service, shares);
    // set while not polling.
    void setCopyLimit(std::shared_ptr<CopyLimitStore> store) { m_line.copyLimit = std::move(store); }

    // Opens the link with the settings and polls on the monitor's own thread (see addConsumer); the first sweep of
    // its own list starts one interval later, a consumer's at once (or its Rate::firstAfter later). ConsumersOnly:
    // its own list is not polled even without consumers (a program that reads, writes or scans and goes).
    using Start = LineScheduler::Start;
    void start(Start how = Start::OwnListWithoutConsumers);
    // Lets the cycles under way finish (a sweep ends between two boards) and stops polling.
    void stop();
    bool polling() const { return m_thread.isRunning(); }
    // Opens the link with the settings now, on the calling thread.
    void openLink();
    // One whole cycle of the first board on the calling thread of a stopped monitor, which waits out its board's
    // 10 ms itself: for tests and benchmarks that look at one cycle. The programs run theirs as consumers
    // (BoardRead for a read), and scans through startScan().
    CycleResult runCycle() { return runCycle(0); }
    // One whole cycle of the list's board i on the calling thread; the sinks have it too.
    CycleResult runCycle(std::size_t board);
    // A cycle of the board at the address, listed or not, on the calling thread.
    CycleResult runCycleAt(int32_t address);
    bool cycleRunning() const { return m_cycleRunning.load(); }
    // What a probe of an address found: a board's acknowledgement, silence, or a line that was not there to ask
    // (it hung up, or cannot be opened): the address is not asked then, and a scan cannot go on.
    using Probe = ScanDriver::Probe;
    // Master-slave: whether a board answers at the address, asked in one exchange on the calling thread of a stopped
    // monitor (a bus scan). Opens the link as a cycle does; the settings' own address is left as it is.
    Probe probe(int32_t address);

    // A bus scan while polling (the window's "find boards", es1wr-cli scan on a monitor started ConsumersOnly,
    // which scans at once): the monitor asks the addresses in order, in slices of
    // about kScanSlice between its sweeps, so its own boards go on being polled; a board that answers gets one cycle,
    // reported by scanFound() and to no sink (its readings are no one's history, and the polled boards' pending
    // writes stay theirs). It runs on the line of the sweep before its first slice and ends when that line changes,
    // when the line is lost (the addresses left are not asked), when stopScan() asks, or after the last address. From
    // any thread; a new scan ends the one in progress.
    quint64 startScan(const std::vector<int32_t>& addresses);
    void stopScan(quint64 scan);
    static constexpr std::chrono::milliseconds kScanSlice = ScanDriver::kSlice;

    // The poll timer: single-shot, to the microsecond, armed at the end of each sweep while polling, for the moment
    // the next sweep is due.
    const PreciseTimer& commTimer() const { return m_scheduler.commTimer(); }

signals:
    // Once per change of the link's state, not on every retry.
    void linkStatusChanged(const es1wr::LinkStatus& status);
    // A scan's progress: addresses asked so far, of how many, and the last one asked.
    void scanProgress(quint64 scan, int asked, int total, int32_t address);
    // A board that answered a scan's probe, with the cycle it got (answering() false: something answered the probe,
    // but no board there answers its check).
    void scanFound(quint64 scan, const es1wr::CycleResult& board);
    // A scan's end: why it stopped early, or empty when it asked every address.
    void scanFinished(quint64 scan, const QString& why);

private:
    // The scheduler's side: begins the cycle of the board at the address (nullptr: not polled); its result.
    BoardCycle* beginBoard(int32_t address);
    CycleResult endBoard(BoardCycle& board);
    // The next slice of the scan in progress, if any (the cycles' thread, between sweeps).
    void scanSlice();
    // The cycle of the board at the address (0 point to point) with the line's settings.
    CycleResult runBoard(const LinkSettings& line, int32_t address, const QElapsedTimer& clock);
    // The cycle of one board with the part given; the sinks are not told.
    CycleResult runOn(BoardCycle& board, const LinkSettings& s, const QElapsedTimer& clock);
    void beginOn(BoardCycle& board, const LinkSettings& s);
    CycleResult finishOn(BoardCycle& board, const QElapsedTimer& clock);
    Probe probeOn(const LinkSettings& line, int32_t address);
    // Lets go of the boards no longer polled; under m_mutex.
    void letGoOfUnpolledLocked();
    void checkLinkStatus();
    // The settings of the next exchanges, taken under the lock; opens the link again when they need it, and lets
    // go of the boards no longer polled.
    LinkSettings takeSettings();
    std::vector<int32_t> listLocked() const;    // the addresses polled (0 point to point); under m_mutex
    std::vector<int32_t> ownListLocked() const; // of them, the monitor's own list (not its consumers')

    LinkPort& m_port;
    LibraryDevices m_devices; // the devices named for the library's ports
    LinkTransport m_transport;
    QThread m_thread;
    std::atomic<bool> m_cycleRunning = false;
    std::chrono::steady_clock::time_point m_cycleEnded; // when the last cycle's exchanges ended
    SinkList m_sinks;
    QElapsedTimer m_cycleClock;           // of the cycle the scheduler runs
    std::shared_ptr<NamesSource> m_names; // under m_mutex

    mutable std::mutex m_mutex; // guards the requests below and the boards' requests
    LinkSettings m_requested;
    std::vector<int32_t> m_addresses;
    // By address (0 point to point); a board's part stays where it is while the monitor lives.
    std::map<int32_t, BoardCycle> m_boards;
    std::vector<int32_t> m_polled; // the list the boards were last let go by
    // Requests dropped when they came, for the sinks before the next cycle.
    std::vector<std::pair<BoardId, ThresholdResult>> m_droppedNow;

    LinkSettings m_active; // used by the cycle's thread only, and by openLink
    bool m_opened = false;
    // What the boards' cycles share: the readings' sequence, the conversion time, the EEPROM copy limit.
    BoardCycle::Line m_line;
    std::optional<LinkStatus> m_linkStatus;
    QString m_device;        // the device the line of this cycle stands for
    CopyRefusals m_refusals; // writes the EEPROM copy limit refuses, and their log

    std::unique_ptr<BoardCycle> m_scanBoard; // the part of a board a scan found, for its one cycle
    ScanDriver m_scanDriver;
    LineScheduler m_scheduler;
};

} // namespace es1wr
