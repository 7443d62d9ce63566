// The address sanitizer's settings in every fuzz target, however it is started (scripts/fuzz, a replay by hand).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT

// Freed memory stays poisoned for the next 16 MiB of frees instead of 256 MiB: an input allocates a few hundred
// KiB at most, so a use after free within an input, or in the next few thousand, is still caught. The large
// quarantine kept every allocation on fresh pages (a page fault each) and took half the time of the fast targets.
// ASAN_OPTIONS given to the process come after these and win.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
