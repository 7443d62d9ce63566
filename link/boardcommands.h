// The board's command set: one routine per command, each a query or a one-way command on the transport.
#pragma once

#include <array>
#include <cstdint>

class LinkTransport;

class BoardCommands {
public:
    explicit BoardCommands(LinkTransport& transport) : m_transport(transport) {}

    bool CheckBoard();
    bool ReadFwRelease();
    bool ReadRomCode(uint8_t channel);
    bool SkipRom(uint8_t channel);
    bool MatchRom(uint8_t channel, const std::array<uint8_t, 8>& romCode);
    bool ReadScratchpad(uint8_t channel);
    bool ReadAlarm(uint8_t channel);
    void WriteThresholds(uint8_t channel, uint8_t tl, uint8_t th);
    void CopyScratchpad(uint8_t channel);
    void StartConversion(uint8_t channel);

private:
    LinkTransport& m_transport;
};
