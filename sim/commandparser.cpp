// The board's request grammar: K | V | "!" letter channel [16 nibbles | count [2*count nibbles]].
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/commandparser.h"

namespace es1wr {

// Builds a BoardCommand from bytes fed one at a time. feed() moves from Start through Letter and
// Channel, then Count or Nibbles where the command has them; a byte that does not fit goes to
// drop(), which may begin the next command with it. The command is filled in as bytes arrive, so
// command() is to be read when feed() returns Complete, before the next command start clears it.
CommandParser::Result CommandParser::begin(std::uint8_t byte) {
    m_command = BoardCommand{};
    switch (byte) {
    case kCheck:
        m_command.kind = BoardCommand::Kind::Check;
        return Result::Complete;
    case kRelease:
        m_command.kind = BoardCommand::Kind::Release;
        return Result::Complete;
    case kLine:
        m_state = State::Letter;
        return Result::More;
    default:
        m_droppedAny = true;
        return Result::Dropped;
    }
}

CommandParser::Result CommandParser::drop(std::uint8_t byte) {
    // A byte that can start a command is where the next one begins, so one bad command loses no good one.
    m_state = State::Start;
    m_droppedAny = true;
    if (canStart(byte)) {
        const Result result = begin(byte);
        // "!" then "K" ends here: the broken line command is lost, but the check is complete and
        // must be reported.
        if (result == Result::Complete)
            return Result::Complete;
    }
    // After "!" "!" the second mark has already opened a new command, though the result is Dropped
    // for the first.
    return Result::Dropped;
}

CommandParser::Result CommandParser::feed(std::uint8_t byte) {
    switch (m_state) {
    case State::Start:
        return begin(byte);
    case State::Letter:
        switch (byte) {
        case 'L':
            m_command.kind = BoardCommand::Kind::ReadRom;
            break;
        case 'S':
            m_command.kind = BoardCommand::Kind::SkipRom;
            break;
        case 'M':
            m_command.kind = BoardCommand::Kind::MatchRom;
            break;
        case 'W':
            m_command.kind = BoardCommand::Kind::Write;
            break;
        case 'R':
            m_command.kind = BoardCommand::Kind::Read;
            break;
        case 'A':
            m_command.kind = BoardCommand::Kind::Alarm;
            break;
        default:
            return drop(byte);
        }
        m_state = State::Channel;
        return Result::More;
    case State::Channel:
        if (byte > 1)
            return drop(byte);
        m_command.channel = byte;
        switch (m_command.kind) {
        case BoardCommand::Kind::MatchRom:
            m_state = State::Nibbles;
            // A ROM code is 8 bytes, sent as 16 nibbles without a count.
            m_nibblesLeft = 16;
            m_highNibble = false;
            return Result::More;
        case BoardCommand::Kind::Write:
        case BoardCommand::Kind::Read:
            m_state = State::Count;
            return Result::More;
        default:
            m_state = State::Start;
            return Result::Complete;
        }
    case State::Count:
        if (byte == 0 || byte > kMaxCount)
            return drop(byte);
        if (m_command.kind == BoardCommand::Kind::Read) {
            m_command.count = byte;
            m_state = State::Start;
            return Result::Complete;
        }
        m_state = State::Nibbles;
        // Two nibbles make a byte, so the largest count, 32, waits for 64 nibbles.
        m_nibblesLeft = 2 * byte;
        m_highNibble = false;
        return Result::More;
    case State::Nibbles:
        if (byte > 0x0F)
            return drop(byte);
        // The low nibble comes first: 0x0A pushes a new byte, then 0x02 is shifted into its upper
        // half, giving 0x2A.
        if (m_highNibble)
            m_command.data.back() |= static_cast<std::uint8_t>(byte << 4);
        else
            m_command.data.push_back(byte);
        m_highNibble = !m_highNibble;
        if (--m_nibblesLeft > 0)
            return Result::More;
        m_state = State::Start;
        return Result::Complete;
    }
    return drop(byte);
}

} // namespace es1wr
