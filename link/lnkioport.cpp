// LinkPort over the real serial link library (liblnkio.so).
#include "link/lnkioport.h"

#include "link/lnkio/lnkio.h"

#include <poll.h>
#include <thread>

namespace es1wr {

void LnkioPort::LinkOpen(int32_t port, int32_t baud, int32_t mode) {
    ::LinkOpen(port, baud, mode);
}

void LnkioPort::LinkExchange(int32_t slave, uint8_t* buf) {
    ::LinkExchange(slave, buf);
}

int32_t LnkioPort::LinkGetRelease() {
    return ::LinkGetRelease();
}

int32_t LnkioPort::LinkGetByte() {
    return ::LinkGetByte();
}

void LnkioPort::LinkPutByte(int32_t b) {
    ::LinkPutByte(b);
}

void LnkioPort::waitReadable(std::chrono::microseconds timeout) {
    const int handle = ::LinkGetWaitHandle();
    if (handle < 0) {
        // A dead link: nothing can arrive, and the library reopens it on a later call.
        std::this_thread::sleep_for(timeout);
        return;
    }
    // poll() counts in milliseconds: round up, so a wait never ends before its time.
    pollfd p{handle, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
}

} // namespace es1wr
