// Baud rates as numbers and as termios speed codes.
#pragma once

#include <termios.h>

int baudFromSpeed(speed_t speed);
speed_t speedFromBaud(int baud); // B0 for a rate termios has no code for
