// The five operations of the serial link library behind one seam, so tests can script the line.
#pragma once

#include <cstdint>

class LinkPort {
public:
    virtual ~LinkPort() = default;

    virtual void LinkOpen(int32_t port, int32_t baud, int32_t mode) = 0;
    // buf is CommBuf (256 bytes): request layout on entry, reply layout on return.
    // May block for the library's documented exchange time-out; the transport calls it off the window's thread.
    virtual void LinkExchange(int32_t slave, uint8_t* buf) = 0;
    virtual int32_t LinkGetRelease() = 0;
    virtual int32_t LinkGetByte() = 0;
    virtual void LinkPutByte(int32_t b) = 0;

    // A descriptor that turns readable when LinkGetByte may give a byte, or -1 (then waits run on the timer alone).
    virtual int waitHandle() { return -1; }
};
