// One source of control lines (standard input or a socket client): split into capped lines, each answered once.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace es1wr {

class ControlChannel {
public:
    // Longest line taken, newline not counted; a longer one is answered with kTooLong and dropped up to its newline.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::string_view kTooLong = "error line longer than 4096 bytes";

    // Carries out one line (never blank) and gives its answer.
    using Run = std::function<std::string(std::string_view line)>;

    // Takes received bytes; the answers of the lines they complete, in order. Blank lines get no answer.
    std::vector<std::string> feed(std::string_view bytes, const Run& run);

    // Words are separated by spaces or tabs; a line of nothing else is blank.
    static bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

private:
    std::string m_line;     // the line so far, at most kMaxLine bytes
    bool m_tooLong = false; // the line went past kMaxLine: what is left of it is dropped
};

} // namespace es1wr
