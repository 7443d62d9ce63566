// The board monitor: runs the poll cycle on its own thread and reports what it finds as typed values.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/boardcommands.h"
#include "link/linkport.h"
#include "link/linksettings.h"
#include "link/linkstatus.h"
#include "link/linktransport.h"
#include "monitor/boardstatus.h"
#include "monitor/eepromcopylimit.h"
#include "monitor/readfailure.h"
#include "monitor/sensorplace.h"
#include "monitor/sensorreading.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace es1wr {

// Every front end (the window, the command line, the exporters) drives the board through this class alone.
// Requests (settings, threshold writes) may come from any thread; the cycle reads them at fixed points:
// the settings at its start, a channel's threshold write after that channel's reads.
class BoardMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCommInterval{100}; // from the end of one cycle to the next
    // The poll timer wakes this much early; the last stretch is a plain sleep, to the millisecond and below.
    static constexpr std::chrono::milliseconds kWakeEarly{5};
    // The longest a DS18S20 converts, and a margin for the Convert T request to reach the sensor on a slow line.
    static constexpr std::chrono::milliseconds kConversionTime{750};
    static constexpr std::chrono::milliseconds kConversionMargin{100};

    // port must outlive the monitor and is used by it alone.
    explicit BoardMonitor(LinkPort& port, QObject* parent = nullptr);
    ~BoardMonitor() override;

    // The settings the next cycle uses; a different port, baud rate or mode opens the link again.
    void setSettings(const LinkSettings& settings);
    LinkSettings settings() const;
    // What the link was last opened with.
    LinkSettings activeSettings() const;
    // How long a sensor's first conversion may take before its scratchpad holds a temperature (a faster
    // virtual board in tests).
    void setConversionTime(std::chrono::milliseconds time) { m_conversionTime = time; }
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
    // A threshold change, written after the channel's reads of the next cycle that reads the very sensor it was
    // confirmed on (request.basedOn) at the same place. Its result comes once a later read of the sensor's
    // scratchpad shows the new values (or why not). A second request for the channel before the write merges
    // into the first: its values win, the first's stand where it keeps what the sensor holds.
    void requestThresholds(const ThresholdRequest& request);
    // A write waits this many cycles whose read of its sensor fails for the read that confirms it.
    static constexpr int kConfirmCycles = 3;
    // Writes the EEPROM copy limit refuses are logged once in this interval, with their count.
    static constexpr std::chrono::minutes kFloodLogInterval{1};
    // The clock of the EEPROM copy limit (a test moves it on).
    using CopyClock = std::function<std::chrono::steady_clock::time_point()>;
    void setCopyClock(CopyClock clock) { m_copyClock = std::move(clock); }

    // Opens the link with the settings and polls on the monitor's own thread; the first cycle starts one
    // interval later.
    void start();
    // Lets a running cycle finish, stops polling and brings the monitor back to the calling thread.
    void stop();
    bool polling() const { return m_thread.isRunning(); }
    // Opens the link with the settings now, on the calling thread.
    void openLink();
    // One whole cycle on the calling thread (a stopped monitor: a one-shot read, a test).
    void runCycle();
    bool cycleRunning() const { return m_cycleRunning.load(); }
    // Master-slave: whether a board answers at the address, asked in one exchange on the calling thread of a stopped
    // monitor (a bus scan). Opens the link as a cycle does; the settings' own address is left as it is.
    bool probe(int32_t address);

    // The poll timer: single-shot, precise, armed at the end of each cycle while polling (kWakeEarly before the
    // next cycle is due).
    const QTimer& commTimer() const { return m_commTmr; }

signals:
    void boardStatus(const es1wr::BoardStatus& status);
    void sensorReading(const es1wr::SensorReading& reading);
    // A sensor on the channel's line whose read failed in this cycle: no reading of it comes.
    void sensorReadFailed(int channel, es1wr::ReadFailure why);
    void thresholdResult(const es1wr::ThresholdResult& result);
    // Once per change of the link's state, not on every retry.
    void linkStatusChanged(const es1wr::LinkStatus& status);
    void cycleFinished(qint64 microseconds);

private:
    void onCommTimer();
    void cycle(const LinkSettings& settings);
    void pollChannel(uint8_t channel, const LinkSettings& settings);
    void showAbsent(uint8_t channel, const LinkSettings& settings);
    // Settles a write an earlier cycle made with this cycle's read of the channel; true while it still waits.
    bool confirmWrite(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad);
    void writePendingThresholds(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad);
    // The write sequence; empty when it went out whole, else why not.
    QString sendThresholds(uint8_t channel, const RomCode& rom, Thresholds thresholds);
    void refuseCopy(ThresholdResult& result, const RomCode& rom, std::chrono::steady_clock::duration wait);
    void dropPendingThresholds(uint8_t channel, const QString& why);
    std::optional<ThresholdRequest> takePendingThresholds(uint8_t channel);
    void dropped(uint8_t channel, const QString& why);
    void finish(const ThresholdResult& result);
    void checkLinkStatus();
    // The settings of the next exchanges, taken under the lock; opens the link again when they need it.
    LinkSettings takeSettings();
    SensorReading newReading(uint8_t channel, const LinkSettings& settings);
    // Hands changed port devices to the library; true when the active port's device changed.
    bool applyPortDevices(int32_t activePort);

    LinkPort& m_port;
    LinkTransport m_transport;
    BoardCommands m_commands;
    QThread m_thread;
    QTimer m_commTmr;
    std::atomic<bool> m_cycleRunning = false;
    std::chrono::steady_clock::time_point m_nextCycle; // while polling

    mutable std::mutex m_mutex; // guards the requests below
    LinkSettings m_requested;
    std::array<std::optional<ThresholdRequest>, 2> m_pendingWrite;
    std::array<std::optional<QString>, 4> m_pendingDevice;
    // Per channel, the sensor its readings came from and the first reading of it since it has been there.
    struct Seen {
        SensorPlace place;
        quint64 since = 0;
    };
    std::array<std::optional<Seen>, 2> m_seen;
    // The devices this monitor handed to the library (cycle's thread only): set back to the default when it goes.
    std::array<std::optional<QString>, 4> m_handedDevice;

    LinkSettings m_active; // used by the cycle's thread only, and by openLink
    bool m_opened = false;
    quint64 m_sequence = 0;
    std::array<quint64, 2> m_lastAbsent{};
    // Per channel, the sensor on the line and when the cycle first started a conversion on it since it appeared.
    struct FirstConversion {
        RomCode rom;
        std::chrono::steady_clock::time_point started;
    };
    std::array<std::optional<FirstConversion>, 2> m_firstConversion;
    std::chrono::milliseconds m_conversionTime = kFirstReadingWait;
    std::optional<LinkStatus> m_linkStatus;
    QString m_device; // the device the line of this cycle stands for

    // A write that went out, waiting for the read that shows whether the sensor took it.
    struct Confirmation {
        SensorPlace place;
        int th = 0;
        int tl = 0;
        int cyclesLeft = kConfirmCycles;
    };
    std::array<std::optional<Confirmation>, 2> m_confirm;
    EepromCopyLimit m_copyLimit;
    CopyClock m_copyClock = [] { return std::chrono::steady_clock::now(); };
    // Sensors whose scratchpad took a write whose copy did not go out: the same values again are no "unchanged".
    std::set<std::array<uint8_t, 8>> m_copyOwed;
    // Per sensor, when a refused copy was last logged and how many were refused since.
    struct FloodLog {
        std::chrono::steady_clock::time_point logged;
        int refused = 0;
    };
    std::map<std::array<uint8_t, 8>, FloodLog> m_floodLog;
    std::optional<bool> m_boardAnswering;
};

} // namespace es1wr
