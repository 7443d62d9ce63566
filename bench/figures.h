// Order statistics for the benchmarks' figures.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The value below which the share p of the values lie (0.5: the median), or -1 when there are none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size()));
    return values[std::min(values.size() - 1, at)];
}

inline double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}
