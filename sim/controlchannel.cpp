// Only the new bytes are scanned for a newline, and a line never grows past kMaxLine, whatever a client sends.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/controlchannel.h"

namespace es1wr {

std::vector<std::string> ControlChannel::feed(std::string_view bytes, const Run& run) {
    std::vector<std::string> answers;
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::string_view part = bytes.substr(0, newline);
        if (!m_tooLong && m_line.size() + part.size() > kMaxLine) {
            m_tooLong = true;
            std::string().swap(m_line);
        }
        if (!m_tooLong)
            m_line.append(part);
        if (newline == std::string_view::npos)
            break;
        bytes.remove_prefix(newline + 1);

        std::string_view line = m_line;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (m_tooLong)
            answers.emplace_back(kTooLong);
        else if (!isBlank(line))
            answers.push_back(run(line));
        m_line.clear();
        m_tooLong = false;
    }
    return answers;
}

} // namespace es1wr
