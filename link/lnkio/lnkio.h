/* lnkio: the serial link library of the es1wr board monitor (C ABI). */
#ifndef LNKIO_H
#define LNKIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LNKIO_API __attribute__((visibility("default")))
#else
#define LNKIO_API
#endif

/* LNKIO_RELEASE, the release number of this library: tens digit, then units digit (11 is release 1.1). */
#include "lnkiorelease.h"

/* Opens port 1..4 (device from $LNKIO_COMn, else /dev/ttyS(n-1)) at baud code 1..6
   (1200, 2400, 4800, 9600, 19200, 38400) in mode 0 (point to point), 1 (nine-bit master-slave,
   converter switches by itself) or 2 (nine-bit master-slave, generic converter: RTS enables the
   driver, our own frame may echo back). Replaces the link of the previous call. Returns 0 when
   the device is open, -1 when the link is dead for now (it is retried about once a second). */
LNKIO_API int32_t LinkOpen(int32_t port, int32_t baud, int32_t mode);

/* One master-slave request and reply with the slave at address 128..255. On entry buf[0] is the
   number of reply bytes wanted, buf[1] the request length L (0 sends the address alone), buf[2..]
   the request; on return buf[0] is the number of reply bytes received, buf[1..] the bytes.
   buf must hold 256 bytes. Returns buf[0]. An address outside 128..255 sends nothing and reports
   0 bytes. */
LNKIO_API int32_t LinkExchange(int32_t address, uint8_t* buf);

/* The library's release number (LNKIO_RELEASE). */
LNKIO_API int32_t LinkGetRelease(void);

/* The next received byte 0..255, or -1 when none is waiting. Never blocks: while another thread is
   inside a call of this library (an exchange runs) it gives -1 at once, as if nothing were waiting. */
LNKIO_API int32_t LinkGetByte(void);

/* Sends the low 8 bits of b. Waits for room in the output buffer rather than drop the byte,
   at most 500 ms; a dead link drops it. Returns 0 when queued, -1 when dropped. */
LNKIO_API int32_t LinkPutByte(int32_t b);

/* Extension for event loops: the descriptor that becomes readable when LinkGetByte may have a byte,
   or -1 while the link is dead. It changes when the link is opened again; ask after every call. */
LNKIO_API int32_t LinkGetWaitHandle(void);

#ifdef __cplusplus
}
#endif

#endif
