// Several boards on one line: each parses the bus on its own, only the addressed one answers.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/boardbus.h"

#include <algorithm>
#include <charconv>

namespace es1wr {

// Sets up one or more boards and lets them share a line: a byte goes to every board, the replies
// are joined, and the work and the latest ready time are gathered on the way. Each board owns its
// engine and interpreter, but all share one ServerControls. Control lines are routed by board
// address, and an address change that clashes with another board is undone. lastAnswerFrom() and
// lastReadyAt() must be read before the next receive(), which overwrites them.
BoardBus::BoardBus(LinkMode mode, ServerControls& controls, const std::vector<std::uint8_t>& addresses)
    : m_controls(controls) {
    const std::vector<std::uint8_t> names =
        addresses.empty() ? std::vector<std::uint8_t>{MasterSlaveSession::kDefaultAddress} : addresses;
    for (std::uint8_t address : names) {
        auto board = std::make_unique<Board>(mode, controls);
        board->engine.session().setAddress(address);
        if (!m_boards.empty()) {
            board->engine.setAnswersPointToPoint(false);
            for (int channel = 0; channel < 2; ++channel) {
                Ds18s20& sensor = board->engine.firmware().line(channel).sensor();
                const Ds18s20::RomCode rom = sensor.romCode();
                // Only byte 6 changes, in both sensors. rom[0] is left out because it is the
                // family code, not part of the serial.
                sensor.setSerial({rom[1], rom[2], rom[3], rom[4], rom[5], address});
            }
        }
        m_boards.push_back(std::move(board));
    }
}

std::vector<std::uint8_t> BoardBus::receive(std::uint8_t byte, bool ninthBit, SimTime now, bool& framed) {
    std::vector<std::uint8_t> out;
    framed = false;
    // front() is valid here: the constructor makes a board even when it is given no addresses.
    m_answerFrom = m_boards.front()->engine.session().address();
    m_readyAt = now;
    for (const auto& board : m_boards) {
        BoardEngine& engine = board->engine;
        const std::vector<std::uint8_t> reply = engine.receive(byte, ninthBit, now);
        // Work is summed over the boards, also for one that sends nothing, while the ready time
        // below is a maximum over those that reply.
        m_controls.work += engine.lastWork();
        if (!reply.empty()) {
            // If two boards reply to one byte, the later one in the list sets framed and the
            // address, and both replies wait for the later ready time.
            framed = engine.lastFramed();
            m_answerFrom = engine.session().address();
            m_readyAt = std::max(m_readyAt, engine.lastReadyAt());
        }
        out.insert(out.end(), reply.begin(), reply.end());
    }
    if (out.empty())
        framed = m_boards.front()->engine.lastFramed();
    return out;
}

std::string BoardBus::execute(std::string_view line, SimTime now) {
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string_view rest = start == std::string_view::npos ? std::string_view{} : line.substr(start);
    // The verb must end at a blank or at the end of the line, so "boards" is not taken for "board"
    // followed by an "s".
    const auto isVerb = [&rest](std::string_view verb) {
        return rest.substr(0, verb.size()) == verb &&
               (rest.size() == verb.size() || rest[verb.size()] == ' ' || rest[verb.size()] == '\t');
    };
    if (isVerb("boards")) {
        if (rest.find_first_not_of(" \t", 6) != std::string_view::npos)
            return "error usage: boards";
        std::string answer = "ok boards";
        for (const auto& board : m_boards)
            answer += " " + std::to_string(board->engine.session().address());
        return answer;
    }
    if (!isVerb("board"))
        return executeOn(*m_boards.front(), line, now);

    std::string_view args = rest.substr(5);
    // With nothing but blanks left the search gives npos. The minimum cuts that to the size, since
    // remove_prefix must not go past the end.
    args.remove_prefix(std::min(args.size(), args.find_first_not_of(" \t")));
    const std::size_t end = std::min(args.find_first_of(" \t"), args.size());
    const std::string_view name = args.substr(0, end);
    std::string_view command = args.substr(end);
    command.remove_prefix(std::min(command.size(), command.find_first_not_of(" \t")));
    if (name.empty() || command.empty())
        return "error usage: board N COMMAND";
    int address = 0;
    // The number is kept as an int, so "384" finds no board; cut to a byte it would have become
    // 128.
    const auto [last, status] = std::from_chars(name.data(), name.data() + name.size(), address);
    const auto board = std::find_if(m_boards.begin(), m_boards.end(),
                                    [address](const auto& b) { return b->engine.session().address() == address; });
    if (status != std::errc{} || last != name.data() + name.size() || board == m_boards.end())
        return "error board: no board at address '" + ControlInterpreter::printable(name, 32) + "'";
    return executeOn(**board, command, now);
}

// Runs the command first and compares addresses afterwards. With boards at 128 and 129, "board 129
// address 128" sets 128, finds it on the other board, goes back to 129 and replaces the ok answer
// with an error.
std::string BoardBus::executeOn(Board& board, std::string_view command, SimTime now) {
    const std::uint8_t before = board.engine.session().address();
    std::string answer = board.interpreter.execute(command, now);
    const std::uint8_t after = board.engine.session().address();
    const bool taken = std::any_of(m_boards.begin(), m_boards.end(), [&](const auto& other) {
        return other.get() != &board && other->engine.session().address() == after;
    });
    if (taken) {
        // Two boards on one name would both answer: the change is refused, and changes nothing.
        board.engine.session().setAddress(before);
        return "error address: " + std::to_string(after) + " is another board's";
    }
    return answer;
}

void BoardBus::setTiming(const OneWireTiming& timing) {
    for (const auto& board : m_boards)
        board->engine.firmware().setTiming(timing);
}

void BoardBus::powerUp(SimTime now) {
    for (const auto& board : m_boards)
        board->engine.firmware().powerUp(now);
}

bool BoardBus::midFrame() const {
    return std::any_of(m_boards.begin(), m_boards.end(), [](const auto& b) { return b->engine.midFrame(); });
}

void BoardBus::abandonRequest() {
    for (const auto& board : m_boards)
        board->engine.abandonRequest();
}

} // namespace es1wr
