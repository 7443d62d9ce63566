// The board's request grammar written out plainly, so fuzz targets can judge requests and replies on their own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class RequestModel {
public:
    struct Command {
        char letter;     // 'K', 'V', or the line command's letter L, S, M, W, R, A
        int replyLength; // bytes the board answers
    };

    // The commands of a whole request, or nothing when any part of it is not a well-formed command.
    static std::optional<std::vector<Command>> parse(std::span<const uint8_t> request) {
        std::vector<Command> commands;
        size_t i = 0;
        const auto take = [&]() -> std::optional<uint8_t> {
            if (i >= request.size())
                return std::nullopt;
            return request[i++];
        };
        const auto nibbles = [&](int n) {
            for (int k = 0; k < n; ++k) {
                const auto b = take();
                if (!b || *b > 0x0F)
                    return false;
            }
            return true;
        };
        while (i < request.size()) {
            const uint8_t first = request[i++];
            if (first == 'K' || first == 'V') {
                commands.push_back({char(first), first == 'K' ? 1 : 2});
                continue;
            }
            if (first != '!')
                return std::nullopt;
            const auto letter = take();
            const auto channel = take();
            if (!letter || !channel || *channel > 1)
                return std::nullopt;
            switch (*letter) {
            case 'L':
                commands.push_back({'L', 16});
                break;
            case 'S':
            case 'A':
                commands.push_back({char(*letter), 1});
                break;
            case 'M':
                if (!nibbles(16))
                    return std::nullopt;
                commands.push_back({'M', 1});
                break;
            case 'W':
            case 'R': {
                const auto count = take();
                if (!count || *count < 1 || *count > 32)
                    return std::nullopt;
                if (*letter == 'W' && !nibbles(2 * *count))
                    return std::nullopt;
                commands.push_back({char(*letter), *letter == 'R' ? 2 * *count : 0});
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return commands;
    }

    static int replyLength(const std::vector<Command>& commands) {
        int n = 0;
        for (const Command& c : commands)
            n += c.replyLength;
        return n;
    }
};
