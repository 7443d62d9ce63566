// es1wr-sim: the virtual board, served on a pseudo-terminal (or a real serial port) until quit or a signal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/simoptions.h"
#include "sim/simserver.h"

#include "es1wr/version.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A terminal on stdin is read only by a board that runs in its foreground: started with & in an interactive shell,
// the first key pressed for the shell would stop it (SIGTTIN) and with it the line it serves. Sent to the
// background later, its read of the terminal fails instead of stopping it, and it reads no more commands there.
void leaveTheShellsTerminal() {
    std::signal(SIGTTIN, SIG_IGN);
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == getpgrp())
        return;
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none >= 0) {
        dup2(none, STDIN_FILENO);
        close(none);
    }
    std::fputs("es1wr-sim: standard input is a terminal this board runs in the background of: not read (commands: "
               "--control PATH)\n",
               stderr);
}
} // namespace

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
    if (options.version) {
        std::puts("es1wr-sim " ES1WR_VERSION);
        return 0;
    }
    leaveTheShellsTerminal();
    es1wr::SimServer server(options);
    return server.run();
}
