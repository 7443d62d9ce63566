// Non-blocking reads until EAGAIN, within a budget.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/readavailable.h"

#include <cerrno>
#include <unistd.h>

namespace es1wr {

bool readAvailable(int fd, std::size_t budget, const std::function<void(std::span<const std::uint8_t>)>& take) {
    std::uint8_t buffer[16384];
    for (std::size_t total = 0; total < budget;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            const auto size = static_cast<std::size_t>(count);
            take(std::span(buffer, size));
            total += size;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 && errno == EAGAIN;
    }
    return true;
}

} // namespace es1wr
