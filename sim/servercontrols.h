// Settings of the front end that control commands change and the serving loop reads.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace es1wr {

struct ServerControls {
    std::chrono::milliseconds latency{0};
    int baudOverride = 0; // 0: follow the line (on a pseudo-terminal, what the program set)
    int lineBaud = 19200; // what the last reply was paced at
    std::string portPath;
    bool portOpen = false;
    std::uint64_t received = 0;        // bytes that came in on the line since the start
    std::uint64_t sent = 0;            // bytes the boards (and the noise) put on the line since the start
    std::uint64_t collisions = 0;      // times two ends drove the master-slave line at once
    std::chrono::microseconds work{0}; // the 1-Wire work of all the boards since the start

    std::vector<std::uint8_t> noiseOnce; // stray bytes to send once, as soon as the line is free
    double noiseRate = 0.0;              // stray bytes per second on average; 0 is none

    // hang-up requests; reopenAfter empty means "stay down until reopen"
    bool hangupRequested = false;
    std::optional<std::chrono::milliseconds> reopenAfter;
    bool reopenRequested = false;
    bool quitRequested = false;

    std::mt19937 random{12345};
};

} // namespace es1wr
