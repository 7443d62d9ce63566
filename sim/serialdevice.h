// A real serial port as the board's line; in master-slave mode it reads the ninth bit through space parity.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/lineport.h"
#include "sim/parmrkdecoder.h"

#include <string>

namespace es1wr {

class SerialDevice : public LinePort {
public:
    SerialDevice(std::string path, int baud, bool masterSlave)
        : m_path(std::move(path)), m_baud(baud), m_masterSlave(masterSlave) {}
    ~SerialDevice() override;

    bool open(std::string& error) override;
    void close() override;
    int fd() const override { return m_fd; }
    std::string path() const override { return m_path; }
    int baud() const override { return m_baud; }
    bool readInto(const Sink& sink) override;
    bool writeByte(std::uint8_t byte) override;

private:
    std::string m_path;
    int m_baud;
    bool m_masterSlave;
    int m_fd = -1;
    ParmrkDecoder m_decoder;
};

} // namespace es1wr
