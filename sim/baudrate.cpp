// The termios speed table, both ways.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/baudrate.h"

namespace es1wr {

namespace {
// Translates between baud numbers and termios speed codes by searching one shared table, so a rate
// added there works in both directions.
struct Rate {
    int baud;
    speed_t speed;
};
constexpr Rate kRates[] = {{50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
                           {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                           {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                           {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
} // namespace

int baudFromSpeed(speed_t speed) {
    for (const Rate& rate : kRates)
        if (rate.speed == speed)
            return rate.baud;
    // Zero means the code is not in the table. B0 ends up here too, as the table starts at 50
    // baud.
    return 0;
}

speed_t speedFromBaud(int baud) {
    for (const Rate& rate : kRates)
        if (rate.baud == baud)
            return rate.speed;
    return B0;
}

} // namespace es1wr
