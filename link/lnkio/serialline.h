// One serial line for the link library: open and lock the device, point-to-point bytes, nine-bit exchanges.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "linestatus.h"
#include "paritymarkdecoder.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <linux/serial.h>
#include <mutex>
#include <optional>
#include <string>
#include <termios.h>

namespace es1wr {

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kPorts = 4;
    static constexpr std::chrono::milliseconds kReopenInterval{1000};
    // How long output may wait for the line beyond the wire time of what it writes; after that the line is stalled.
    static constexpr std::chrono::milliseconds kWriteMargin{200};
    static constexpr std::chrono::milliseconds kFirstByteBase{30};
    // A USB converter hands on what it received when its latency timer runs out (16 ms as FTDI chips come), so a
    // reply that spans a tick arrives in two pieces a timer apart: the wait between two reply bytes covers that.
    // It costs time only when a reply is cut short.
    static constexpr std::chrono::milliseconds kInterByteBase{25};
    // Where the driver refused low latency, the first reply byte may wait a whole converter timer more.
    static constexpr std::chrono::milliseconds kConverterTimer{16};
    static constexpr std::chrono::milliseconds kMaxDrain{300}; // longest wait of a poll that wants nothing
    static constexpr int kMaxRequestLength = 127; // the length byte must read as data, also on a pseudo-terminal
    static constexpr int kFirstAddress = 128;
    static constexpr int kLastAddress = 255;

    // What the library knows about one port.
    struct Report {
        int port = 0;
        std::string device;
        LineStatus status = LineStatus::NotOpened;
        int error = 0;
        uint32_t writeTimeouts = 0;
        LowLatency lowLatency = LowLatency::Unknown;
        Direction direction = Direction::Unknown;
        DeviceSource source = DeviceSource::Unknown; // who chose device
    };

    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine() { close(); }

    // Replaces the current link. 0 when the device is open, -1 when the link is dead for now.
    int open(int port, int baudCode, int mode);
    int exchange(int address, uint8_t* buf);
    int getByte();
    int putByte(int b);
    // A whole request in one write, bounded by its wire time and the margin.
    int putBytes(const uint8_t* bytes, size_t size);
    int waitHandle() const { return m_fd; }
    // Gives the device back as it was found and lets go of it.
    void close();
    // Ends a stall once the line takes output again.
    void refresh();

    // Port 1..4, or 0 for the port of the last open(). Safe from any thread without the caller's lock.
    std::optional<Report> report(int port) const;

    // The longest device path setDevice() takes: it fits the status's device field with its NUL.
    static constexpr size_t kMaxDevicePath = 255;
    // The device port 1..4 opens from the next open() on; empty: back to the default. False (and nothing changed)
    // for a port out of range or a path that is not absolute or longer than kMaxDevicePath. From any thread.
    bool setDevice(int port, const std::string& path);

private:
    bool alive();
    bool tryOpen();
    void releaseDevice();
    void restoreDevice();
    void hangUp(int error);
    // For a call that gives 0 on success: true when it succeeded; when it failed because the device went away
    // (EIO, ENXIO, ENODEV) the line is hung up, as for a read or write that fails so.
    bool succeeded(int result);
    void setStatus(LineStatus status, int error);
    void markStalled();
    // True when the line can take a byte right now.
    bool outputMoves();
    bool setNinthBit(bool on);
    // Asks the driver to hand received bytes on at once; keeps what it found for restoreDevice().
    LowLatency askLowLatency(int fd);
    // The generic converter's direction: the kernel's RS485 support where the driver has it, else RTS from here.
    Direction chooseDirection(int fd);
    void setRts(bool on);
    // False when the line hung up or did not take the bytes by the deadline (it is stalled then).
    bool writeAll(const uint8_t* data, size_t size, Clock::time_point deadline);
    bool drainBy(Clock::time_point deadline);
    // Reads what is waiting into m_rx; false when the line hung up.
    bool readAvailable();
    std::chrono::microseconds characterTime() const;
    // The device that port n stands for: the one given to setDevice(), else $LNKIO_COMn, else /dev/ttyS(n-1);
    // source tells which. With m_statusMutex held.
    std::string devicePathLocked(int port, DeviceSource* source = nullptr) const;

    struct PortState {
        std::string device;
        DeviceSource source = DeviceSource::Unknown;
        LineStatus status = LineStatus::NotOpened;
        int error = 0;
        uint32_t writeTimeouts = 0;
        LowLatency lowLatency = LowLatency::Unknown;
        Direction direction = Direction::Unknown;
    };
    mutable std::mutex m_statusMutex; // guards m_ports and m_port, which report() reads without the line's lock
    std::array<PortState, kPorts> m_ports{};
    std::array<std::string, kPorts> m_chosen; // given to setDevice(); empty: the default
    int m_port = 0;                           // as the last open() asked for it, in range or not

    std::string m_path;
    bool m_defaultDevice = false; // neither setDevice() nor LNKIO_COMn: nobody chose this device
    speed_t m_speed = B0;
    int m_baud = 0;
    int m_mode = 0;
    bool m_valid = false;
    int m_fd = -1;
    bool m_stalled = false;
    Clock::time_point m_lastAttempt{};
    termios m_tio{};
    // The device as we found it.
    termios m_saved{};
    int m_savedModemLines = 0;
    bool m_haveModemLines = false;
    bool m_setExclusive = false;  // we set TIOCEXCL (never on a pseudo-terminal)
    bool m_setLowLatency = false; // we set ASYNC_LOW_LATENCY: clear it again on close
    bool m_slowConverter = false; // the driver has a low-latency setting and refused it
    bool m_setRs485 = false;      // we enabled the kernel's RS485 mode: put m_savedRs485 back on close
    serial_rs485 m_savedRs485{};
    Direction m_direction = Direction::Unknown;
    ParityMarkDecoder m_decoder;
    std::deque<ParityMarkDecoder::Symbol> m_rx; // received, decoded, not yet taken
};

} // namespace es1wr
