// The line the board is served on: a pseudo-terminal or a real serial device.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace es1wr {

class LinePort {
public:
    // Each received byte with its ninth bit (only a real device in master-slave mode can see it).
    using Sink = std::function<void(std::uint8_t byte, bool ninthBit)>;

    virtual ~LinePort() = default;

    virtual bool open(std::string& error) = 0;
    virtual void close() = 0;
    virtual int fd() const = 0; // -1 while closed
    // What the program opens: the pty slave's path or the device.
    virtual std::string path() const = 0;
    // The baud rate the line is set to, 0 when unknown.
    virtual int baud() const = 0;
    // Reads what is waiting; false on a hang-up.
    virtual bool readInto(const Sink& sink) = 0;
    // Writes one byte; false when the line cannot take it now.
    virtual bool writeByte(std::uint8_t byte) = 0;
    // Writes what it can of bytes at once (a USB packet reaches the program in one piece); how many it took.
    virtual std::size_t writeBytes(std::span<const std::uint8_t> bytes) {
        std::size_t written = 0;
        while (written < bytes.size() && writeByte(bytes[written]))
            ++written;
        return written;
    }
};

} // namespace es1wr
