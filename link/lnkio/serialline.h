// One serial line for the link library: open and lock the device, point-to-point bytes, nine-bit exchanges.
#pragma once

#include "paritymarkdecoder.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <termios.h>

namespace es1wr {

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kReopenInterval{1000};
    static constexpr std::chrono::milliseconds kWriteTimeout{500};
    static constexpr std::chrono::milliseconds kFirstByteBase{30};
    static constexpr std::chrono::milliseconds kInterByteBase{10};
    static constexpr std::chrono::milliseconds kMaxDrain{300}; // longest wait of a poll that wants nothing
    static constexpr int kMaxRequestLength = 127; // the length byte must read as data, also on a pseudo-terminal
    static constexpr int kFirstAddress = 128;
    static constexpr int kLastAddress = 255;

    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine() { close(); }

    // Replaces the current link. 0 when the device is open, -1 when the link is dead for now.
    int open(int port, int baudCode, int mode);
    int exchange(int address, uint8_t* buf);
    int getByte();
    int putByte(int b);
    int waitHandle() const { return m_fd; }

    // The device that port n stands for: $LNKIO_COMn, else /dev/ttyS(n-1).
    static std::string devicePath(int port);

private:
    bool alive();
    bool tryOpen();
    void close();
    void hangUp();
    bool setNinthBit(bool on);
    void setRts(bool on);
    bool writeAll(const uint8_t* data, size_t size);
    // Reads what is waiting into m_rx; false when the line hung up.
    bool readAvailable();
    std::chrono::microseconds characterTime() const;

    std::string m_path;
    speed_t m_speed = B0;
    int m_baud = 0;
    int m_mode = 0;
    bool m_valid = false;
    int m_fd = -1;
    Clock::time_point m_lastAttempt{};
    termios m_tio{};
    ParityMarkDecoder m_decoder;
    std::deque<ParityMarkDecoder::Symbol> m_rx; // received, decoded, not yet taken
};

} // namespace es1wr
