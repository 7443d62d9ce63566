// Baud rates as numbers and as termios speed codes.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

namespace es1wr {

int baudFromSpeed(speed_t speed);
speed_t speedFromBaud(int baud); // B0 for a rate termios has no code for

} // namespace es1wr
