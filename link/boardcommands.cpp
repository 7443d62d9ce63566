// The board's command set, both ways: each command's request as bytes, and its reply bytes as a typed value.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/boardcommands.h"

#include <initializer_list>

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

template <size_t N> std::array<uint8_t, N> BoardCommands::decode(std::span<const uint8_t> reply) {
    std::array<uint8_t, N> data{};
    for (size_t k = 0; k < N && 2 * k + 1 < reply.size(); ++k)
        data[k] = nibbleByte(reply, k);
    return data;
}

BoardRequest BoardCommands::checkBoard() {
    return {{'K'}, 1};
}

BoardRequest BoardCommands::readFwRelease() {
    return {{'V'}, 2};
}

BoardRequest BoardCommands::readRomCode(uint8_t channel) {
    return {{kLine, 'L', channel}, 16};
}

BoardRequest BoardCommands::skipRom(uint8_t channel) {
    return {{kLine, 'S', channel}, 1};
}

BoardRequest BoardCommands::matchRom(uint8_t channel, const RomCode& rom) {
    std::vector<uint8_t> request{kLine, 'M', channel};
    for (uint8_t b : rom.bytes)
        appendNibbles(request, b);
    return {request, 1};
}

BoardRequest BoardCommands::readScratchpad(uint8_t channel) {
    std::vector<uint8_t> request = lineWrite(channel, {kReadScratchpad});
    request.insert(request.end(), {kLine, 'R', channel, 9});
    return {request, 18};
}

BoardRequest BoardCommands::readAlarm(uint8_t channel) {
    return {{kLine, 'A', channel}, 1};
}

BoardRequest BoardCommands::writeThresholds(uint8_t channel, Thresholds thresholds,
                                            std::optional<uint8_t> configuration) {
    // The sensor takes TH first, then TL, each as its two's complement byte.
    const auto th = static_cast<uint8_t>(thresholds.th);
    const auto tl = static_cast<uint8_t>(thresholds.tl);
    if (configuration)
        return {lineWrite(channel, {kWriteScratchpad, th, tl, *configuration}), 0};
    return {lineWrite(channel, {kWriteScratchpad, th, tl}), 0};
}

BoardRequest BoardCommands::copyScratchpad(uint8_t channel) {
    return {lineWrite(channel, {kCopyScratchpad}), 0};
}

BoardRequest BoardCommands::startConversion(uint8_t channel) {
    return {lineWrite(channel, {kConvertT}), 0};
}

std::optional<uint8_t> BoardCommands::boardAnswer(std::span<const uint8_t> reply, bool complete) {
    if (!complete || reply.empty())
        return std::nullopt;
    return reply[0];
}

std::optional<FirmwareRelease> BoardCommands::release(std::span<const uint8_t> reply, bool complete) {
    if (!complete || reply.size() < 2)
        return std::nullopt;
    return FirmwareRelease{reply[0], reply[1]};
}

Read<RomCode> BoardCommands::romCode(std::span<const uint8_t> reply, bool complete) {
    return {complete && reply.size() >= 16, RomCode{decode<8>(reply)}};
}

bool BoardCommands::presence(std::span<const uint8_t> reply, bool complete) {
    // The answer is the presence pulse: any byte that came back is not yet a sensor that answered.
    return complete && !reply.empty() && reply[0] == 1;
}

Read<Scratchpad> BoardCommands::scratchpad(std::span<const uint8_t> reply, bool complete) {
    return {complete && reply.size() >= 18, Scratchpad{decode<9>(reply)}};
}

std::optional<bool> BoardCommands::alarm(std::span<const uint8_t> reply, bool complete) {
    if (!complete || reply.empty())
        return std::nullopt;
    // The reply carries no check: only 0 and 1 are answers, anything else is noise.
    if (reply[0] > 1)
        return std::nullopt;
    return reply[0] == 1;
}

} // namespace es1wr
