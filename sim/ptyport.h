// A pseudo-terminal as the board's line, with an optional symlink that the program is pointed at.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "sim/lineport.h"

#include <string>

namespace es1wr {

class PtyPort : public LinePort {
public:
    explicit PtyPort(std::string linkPath) : m_linkPath(std::move(linkPath)) {}
    ~PtyPort() override;

    bool open(std::string& error) override;
    void close() override;
    int fd() const override { return m_master; }
    std::string path() const override { return m_slavePath; }
    int baud() const override;
    bool readInto(const Sink& sink) override;
    bool writeByte(std::uint8_t byte) override;
    std::size_t writeBytes(std::span<const std::uint8_t> bytes) override;

    // Removes the symlink if it still points at our slave (at exit).
    void removeLink();

private:
    bool pointLink(std::string& error);

    std::string m_linkPath;
    std::string m_slavePath;
    int m_master = -1;
    int m_slaveKeeper = -1; // held open so the master never reads as hung up between two runs of the program
};

} // namespace es1wr
