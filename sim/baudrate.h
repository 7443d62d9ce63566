// Baud rates as numbers and as termios speed codes.
#pragma once

#include <termios.h>

namespace es1wr {

int baudFromSpeed(speed_t speed);
speed_t speedFromBaud(int baud); // B0 for a rate termios has no code for

} // namespace es1wr
