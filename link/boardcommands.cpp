// The board's command set, both ways: each command encodes its request and decodes its reply into a typed value.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/boardcommands.h"

#include "link/linktransport.h"

#include <initializer_list>
#include <vector>

namespace es1wr {

namespace {

constexpr uint8_t kLine = '!';
// DS18S20 function commands, sent as nibble pairs in a line write.
constexpr uint8_t kReadScratchpad = 0xBE;
constexpr uint8_t kWriteScratchpad = 0x4E;
constexpr uint8_t kCopyScratchpad = 0x48;
constexpr uint8_t kConvertT = 0x44;

void appendNibbles(std::vector<uint8_t>& request, uint8_t b) {
    request.push_back(b & 0x0F);
    request.push_back(static_cast<uint8_t>((b & 0xF0) >> 4));
}

std::vector<uint8_t> lineWrite(uint8_t channel, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> request{kLine, 'W', channel, static_cast<uint8_t>(data.size())};
    for (uint8_t b : data)
        appendNibbles(request, b);
    return request;
}

} // namespace

template <size_t N> std::array<uint8_t, N> BoardCommands::decode() const {
    const auto reply = m_transport.reply(2 * N);
    std::array<uint8_t, N> data{};
    for (size_t k = 0; k < N; ++k)
        data[k] = nibbleByte(reply, k);
    return data;
}

std::optional<uint8_t> BoardCommands::checkBoard() {
    const uint8_t request[] = {'K'};
    if (!m_transport.query(request, 1))
        return std::nullopt;
    return m_transport.reply(1)[0];
}

bool BoardCommands::probeBoard() {
    const uint8_t request[] = {'K'};
    return m_transport.probe(request);
}

std::optional<FirmwareRelease> BoardCommands::readFwRelease() {
    const uint8_t request[] = {'V'};
    if (!m_transport.query(request, 2))
        return std::nullopt;
    const auto r = m_transport.reply(2);
    return FirmwareRelease{r[0], r[1]};
}

Read<RomCode> BoardCommands::readRomCode(uint8_t channel) {
    const uint8_t request[] = {kLine, 'L', channel};
    const bool complete = m_transport.query(request, 16);
    return {complete, RomCode{decode<8>()}};
}

bool BoardCommands::skipRom(uint8_t channel) {
    const uint8_t request[] = {kLine, 'S', channel};
    // The answer is the presence pulse: any byte that came back is not yet a sensor that answered.
    return m_transport.query(request, 1) && m_transport.reply(1)[0] == 1;
}

bool BoardCommands::matchRom(uint8_t channel, const RomCode& rom) {
    std::vector<uint8_t> request{kLine, 'M', channel};
    for (uint8_t b : rom.bytes)
        appendNibbles(request, b);
    return m_transport.query(request, 1) && m_transport.reply(1)[0] == 1;
}

Read<Scratchpad> BoardCommands::readScratchpad(uint8_t channel) {
    std::vector<uint8_t> request = lineWrite(channel, {kReadScratchpad});
    request.insert(request.end(), {kLine, 'R', channel, 9});
    const bool complete = m_transport.query(request, 18);
    return {complete, Scratchpad{decode<9>()}};
}

std::optional<bool> BoardCommands::readAlarm(uint8_t channel) {
    const uint8_t request[] = {kLine, 'A', channel};
    if (!m_transport.query(request, 1))
        return std::nullopt;
    // The reply carries no check: only 0 and 1 are answers, anything else is noise.
    const uint8_t answer = m_transport.reply(1)[0];
    if (answer > 1)
        return std::nullopt;
    return answer == 1;
}

bool BoardCommands::writeThresholds(uint8_t channel, Thresholds thresholds, std::optional<uint8_t> configuration) {
    // The sensor takes TH first, then TL, each as its two's complement byte.
    const auto th = static_cast<uint8_t>(thresholds.th);
    const auto tl = static_cast<uint8_t>(thresholds.tl);
    if (configuration)
        return m_transport.oneWay(lineWrite(channel, {kWriteScratchpad, th, tl, *configuration}));
    return m_transport.oneWay(lineWrite(channel, {kWriteScratchpad, th, tl}));
}

bool BoardCommands::copyScratchpad(uint8_t channel) {
    return m_transport.oneWay(lineWrite(channel, {kCopyScratchpad}));
}

bool BoardCommands::startConversion(uint8_t channel) {
    return m_transport.oneWay(lineWrite(channel, {kConvertT}));
}

} // namespace es1wr
