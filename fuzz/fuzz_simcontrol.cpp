// Fuzzes the virtual board's control lines: arbitrary bytes in arbitrary pieces through the line splitter and the
// control interpreter, checked against a plain reading of the same bytes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "sim/controlchannel.h"
#include "sim/controlinterpreter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {

// One answer that is due: the too-long error, or whatever the interpreter says.
struct Expected {
    bool tooLong;
};

// The complete lines of everything sent, read plainly: blank ones get no answer, over-long ones the error.
std::vector<Expected> expectedAnswers(std::string_view all) {
    std::vector<Expected> expected;
    for (std::size_t newline; (newline = all.find('\n')) != std::string_view::npos;) {
        std::string_view line = all.substr(0, newline);
        all.remove_prefix(newline + 1);
        if (line.size() > ControlChannel::kMaxLine) {
            expected.push_back({true});
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos)
            expected.push_back({false});
    }
    return expected;
}

bool printableAscii(const std::string& text) {
    for (char c : text)
        if (c < ' ' || c > '~')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SimTime now = SimTime{} + 1000s;
    BoardEngine engine;
    ServerControls controls;
    ControlInterpreter interpreter(engine, controls);
    engine.firmware().powerUp(now);
    ControlChannel channel;

    // Everything a command may change; a refused command must leave it as it was.
    const auto state = [&] {
        return interpreter.status(now) + " " + std::to_string(controls.latency.count()) + " " +
               std::to_string(controls.baudOverride) + " " + std::to_string(controls.noiseOnce.size()) + " " +
               std::to_string(controls.noiseRate) + " " + std::to_string(controls.hangupRequested) +
               std::to_string(controls.reopenRequested) + std::to_string(controls.quitRequested) +
               std::to_string(engine.dropPending()) + " " +
               (controls.reopenAfter ? std::to_string(controls.reopenAfter->count()) : "-");
    };
    // The state after the last command while it still holds (that command was refused and the time stands), so a
    // run of refused commands takes one look at the state each, not two.
    std::optional<std::string> settled;
    const auto run = [&](std::string_view line) {
        const std::string before = settled ? std::move(*settled) : state();
        settled.reset();
        std::string answer = interpreter.execute(line, now);
        if (answer.starts_with("error")) {
            std::string after = state();
            FUZZ_CHECK(after == before);
            settled = std::move(after);
        }
        controls.noiseOnce.clear(); // the serving loop sends it off
        return answer;
    };

    std::string sent;
    std::vector<std::string> answers;
    while (in.remaining_bytes() > 0) {
        std::string piece;
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 100000));
            settled.reset();
            continue;
        case 1: {
            // A long run of one byte reaches the line limit without a long input.
            const auto count = in.ConsumeIntegralInRange<std::size_t>(1, 3 * ControlChannel::kMaxLine);
            piece.assign(count, static_cast<char>(in.ConsumeIntegral<uint8_t>()));
            break;
        }
        default:
            piece = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 200));
            break;
        }
        sent += piece;
        for (std::string& answer : channel.feed(piece, run))
            answers.push_back(std::move(answer));
    }

    const std::vector<Expected> expected = expectedAnswers(sent);
    FUZZ_CHECK(answers.size() == expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string& answer = answers[i];
        FUZZ_CHECK(printableAscii(answer)); // so never NUL, 0xFF or a newline
        FUZZ_CHECK(answer.size() <= 1024);
        FUZZ_CHECK(answer == "ok" || answer.starts_with("ok ") || answer.starts_with("error "));
        FUZZ_CHECK((answer == ControlChannel::kTooLong) == expected[i].tooLong);
    }
    return 0;
}
