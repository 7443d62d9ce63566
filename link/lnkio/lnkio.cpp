// lnkio: the serial link library of the es1wr board monitor (C ABI over one SerialLine).
#include "lnkio.h"

#include "serialline.h"

#include <mutex>

using es1wr::SerialLine;

namespace {

std::mutex& lineMutex() {
    static std::mutex m;
    return m;
}

SerialLine& line() {
    static SerialLine l;
    return l;
}

} // namespace

extern "C" {

int32_t LinkOpen(int32_t port, int32_t baud, int32_t mode) {
    std::lock_guard lock(lineMutex());
    return line().open(port, baud, mode);
}

int32_t LinkExchange(int32_t address, uint8_t* buf) {
    if (!buf)
        return 0;
    std::lock_guard lock(lineMutex());
    return line().exchange(address, buf);
}

int32_t LinkGetRelease(void) {
    return LNKIO_RELEASE;
}

int32_t LinkGetByte(void) {
    // Never blocks: a byte that arrives during another thread's exchange belongs to that exchange anyway.
    std::unique_lock lock(lineMutex(), std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    return line().getByte();
}

int32_t LinkPutByte(int32_t b) {
    std::lock_guard lock(lineMutex());
    return line().putByte(b);
}

int32_t LinkGetWaitHandle(void) {
    std::lock_guard lock(lineMutex());
    return line().waitHandle();
}

} // extern "C"
