// The board's command set: one routine per command, each a query or a one-way command on the transport.
#include "boardcommands.h"

#include "linktransport.h"

#include <vector>

namespace {

constexpr uint8_t kLine = '!';
// DS18S20 function commands, sent as nibble pairs in a line write.
constexpr uint8_t kReadScratchpad = 0xBE;
constexpr uint8_t kWriteScratchpad = 0x4E;
constexpr uint8_t kCopyScratchpad = 0x48;
constexpr uint8_t kConvertT = 0x44;

void appendNibbles(std::vector<uint8_t>& request, uint8_t b) {
    request.push_back(b & 0x0F);
    request.push_back((b & 0xF0) >> 4);
}

std::vector<uint8_t> lineWrite(uint8_t channel, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> request{kLine, 'W', channel, static_cast<uint8_t>(data.size())};
    for (uint8_t b : data)
        appendNibbles(request, b);
    return request;
}

} // namespace

bool BoardCommands::CheckBoard() {
    const uint8_t request[] = {'K'};
    return m_transport.query(request, 1);
}

bool BoardCommands::ReadFwRelease() {
    const uint8_t request[] = {'V'};
    return m_transport.query(request, 2);
}

bool BoardCommands::ReadRomCode(uint8_t channel) {
    const uint8_t request[] = {kLine, 'L', channel};
    return m_transport.query(request, 16);
}

bool BoardCommands::SkipRom(uint8_t channel) {
    const uint8_t request[] = {kLine, 'S', channel};
    return m_transport.query(request, 1);
}

bool BoardCommands::MatchRom(uint8_t channel, const std::array<uint8_t, 8>& romCode) {
    std::vector<uint8_t> request{kLine, 'M', channel};
    for (uint8_t b : romCode)
        appendNibbles(request, b);
    return m_transport.query(request, 1);
}

bool BoardCommands::ReadScratchpad(uint8_t channel) {
    std::vector<uint8_t> request = lineWrite(channel, {kReadScratchpad});
    request.insert(request.end(), {kLine, 'R', channel, 9});
    return m_transport.query(request, 18);
}

bool BoardCommands::ReadAlarm(uint8_t channel) {
    const uint8_t request[] = {kLine, 'A', channel};
    return m_transport.query(request, 1);
}

void BoardCommands::WriteThresholds(uint8_t channel, uint8_t tl, uint8_t th) {
    // The sensor takes TH first, then TL.
    m_transport.oneWay(lineWrite(channel, {kWriteScratchpad, th, tl}));
}

void BoardCommands::CopyScratchpad(uint8_t channel) {
    m_transport.oneWay(lineWrite(channel, {kCopyScratchpad}));
}

void BoardCommands::StartConversion(uint8_t channel) {
    m_transport.oneWay(lineWrite(channel, {kConvertT}));
}
