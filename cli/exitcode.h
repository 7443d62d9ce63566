// The exit codes of es1wr-cli, as its manual page lists them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

namespace es1wr {

enum ExitCode : int {
    kExitOk = 0,
    kExitNoAnswer = 1,   // a board or a present sensor did not answer (scan: no board found; set: not taken)
    kExitUsage = 2,      // a bad command line: nothing was sent
    kExitPortClosed = 3, // the port could not be opened
    kExitHistory = 4,    // the history file cannot be used: not a history file, newer, locked, read-only or damaged
    kExitBroker = 5,     // mqtt-forget: the broker could not be reached, or did not confirm the removals
    kExitNodeHeld = 6,   // watch: another watch is live under the MQTT node (anyone on the broker can say so)
};

} // namespace es1wr
