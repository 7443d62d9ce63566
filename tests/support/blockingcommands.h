// The board's commands one at a time on the caller's thread, for tests and benchmarks that talk to a board without a
// cycle: a master-slave query sleeps its 10 ms between the acknowledgement and the poll, as the scheduler waits them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/boardcommands.h"
#include "link/linktransport.h"

#include <thread>

namespace es1wr {

class BlockingCommands {
public:
    explicit BlockingCommands(LinkTransport& transport) : m_transport(transport) {}

    std::optional<uint8_t> checkBoard() {
        return BoardCommands::boardAnswer(reply(), ask(BoardCommands::checkBoard()));
    }
    std::optional<FirmwareRelease> readFwRelease() {
        return BoardCommands::release(reply(), ask(BoardCommands::readFwRelease()));
    }
    Read<RomCode> readRomCode(uint8_t channel) {
        return BoardCommands::romCode(reply(), ask(BoardCommands::readRomCode(channel)));
    }
    bool skipRom(uint8_t channel) { return BoardCommands::presence(reply(), ask(BoardCommands::skipRom(channel))); }
    bool matchRom(uint8_t channel, const RomCode& rom) {
        return BoardCommands::presence(reply(), ask(BoardCommands::matchRom(channel, rom)));
    }
    Read<Scratchpad> readScratchpad(uint8_t channel) {
        return BoardCommands::scratchpad(reply(), ask(BoardCommands::readScratchpad(channel)));
    }
    std::optional<bool> readAlarm(uint8_t channel) {
        return BoardCommands::alarm(reply(), ask(BoardCommands::readAlarm(channel)));
    }
    bool writeThresholds(uint8_t channel, Thresholds t, std::optional<uint8_t> configuration = std::nullopt) {
        return ask(BoardCommands::writeThresholds(channel, t, configuration));
    }
    bool copyScratchpad(uint8_t channel) { return ask(BoardCommands::copyScratchpad(channel)); }
    bool startConversion(uint8_t channel) { return ask(BoardCommands::startConversion(channel)); }

private:
    std::span<const uint8_t> reply() const { return m_transport.reply(LinkTransport::kCommBufSize - 1); }
    bool ask(const BoardRequest& r) {
        if (r.replyLength == 0)
            return m_transport.oneWay(r.bytes);
        if (!m_transport.settings().masterSlave())
            return m_transport.query(r.bytes, r.replyLength);
        if (!m_transport.request(r.bytes))
            return false;
        std::this_thread::sleep_for(LinkTransport::kAckWait);
        return m_transport.poll(r.replyLength);
    }

    LinkTransport& m_transport;
};

} // namespace es1wr
