// LinkPort over the real serial link library (liblnkio.so).
#include "lnkioport.h"

#include "lnkio.h"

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
int LnkioPort::waitHandle() {
    return ::LinkGetWaitHandle();
}
