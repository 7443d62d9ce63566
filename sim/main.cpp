// es1wr-sim: the virtual board, served on a pseudo-terminal (or a real serial port) until quit or a signal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/simoptions.h"
#include "sim/simserver.h"

#include <cstdio>

int main(int argc, char** argv) {
    es1wr::SimOptions options;
    std::string error;
    if (!es1wr::SimOptions::parse(argc, argv, options, error)) {
        std::fprintf(stderr, "es1wr-sim: %s\n%s", error.c_str(), es1wr::SimOptions::usage());
        return 2;
    }
    if (options.help) {
        std::fputs(es1wr::SimOptions::usage(), stdout);
        return 0;
    }
    es1wr::SimServer server(options);
    return server.run();
}
