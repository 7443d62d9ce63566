// The link settings: what the window's selectors show (Sel) and what the link was last opened with (Act).
#pragma once

#include <cstdint>

struct LinkSettings {
    int32_t SelPort = 1; // 1..4, COM1..COM4
    int32_t ActPort = 1;
    int32_t SelBaud = 5; // codes 1..6: 1200, 2400, 4800, 9600, 19200, 38400 baud
    int32_t ActBaud = 5;
    int32_t SelMode = 0; // 0 point to point, 1 and 2 nine-bit master-slave
    int32_t ActMode = 0;
    int32_t SlaveName = 128; // 128..255; the poll cycle sets it before its first exchange
};
