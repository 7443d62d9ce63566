/* lnkio: the serial link library of the es1wr board monitor (C ABI).
   Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT */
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

/* Opens port 1..4 (the device given by LinkSetDevice, else $LNKIO_COMn, else /dev/ttyS(n-1)) at baud code 1..6
   (1200, 2400, 4800, 9600, 19200, 38400) in mode 0 (point to point), 1 (nine-bit master-slave,
   converter switches by itself) or 2 (nine-bit master-slave, generic converter: RTS enables the
   driver, our own frame may echo back). Replaces the link of the previous call. Returns 0 when
   the device is open, -1 when the link is dead for now (it is retried about once a second). */
LNKIO_API int32_t LinkOpen(int32_t port, int32_t baud, int32_t mode);

/* One master-slave request and reply with the slave at address 128..255. On entry buf[0] is the
   number of reply bytes wanted, buf[1] the request length L (0 sends the address alone), buf[2..]
   the request; on return buf[0] is the number of reply bytes received, buf[1..] the bytes.
   buf must hold 256 bytes. Returns buf[0]. An address outside 128..255 sends nothing and reports
   0 bytes. Sending the frame may take its wire time plus 200 ms at most; a line that does not take
   it by then is stalled (see LinkGetStatus) and later exchanges report 0 bytes at once until it
   takes output again. */
LNKIO_API int32_t LinkExchange(int32_t address, uint8_t* buf);

/* The library's release number (LNKIO_RELEASE). */
LNKIO_API int32_t LinkGetRelease(void);

/* The next received byte 0..255, or -1 when none is waiting. Never blocks: while another thread is
   inside a call of this library (an exchange runs) it gives -1 at once, as if nothing were waiting. */
LNKIO_API int32_t LinkGetByte(void);

/* Sends the low 8 bits of b. Waits for room in the output buffer rather than drop the byte, at
   most 200 ms; after such a wait in vain the line is stalled: later bytes are dropped at once,
   without waiting, until the line takes output again. A dead link drops the byte.
   Returns 0 when queued, -1 when dropped. */
LNKIO_API int32_t LinkPutByte(int32_t b);

/* Extension for event loops: the descriptor that becomes readable when LinkGetByte may have a byte,
   or -1 while the link is dead. It changes when the link is opened again; ask after every call. */
LNKIO_API int32_t LinkGetWaitHandle(void);

/* Extension: the state of a port, for telling the user why the link is down. */
enum {
    LNKIO_STATUS_UP = 0,                /* open and working */
    LNKIO_STATUS_NOT_OPENED = 1,        /* not opened yet, or closed by a LinkOpen of another port */
    LNKIO_STATUS_BAD_SETTINGS = 2,      /* port, baud code or mode out of range */
    LNKIO_STATUS_NOT_FOUND = 3,         /* no such device (ENOENT, ENODEV, ENXIO) */
    LNKIO_STATUS_PERMISSION_DENIED = 4, /* EACCES, EPERM: the user may need to join the dialout group */
    LNKIO_STATUS_IN_USE = 5,            /* another program holds the device (its lock, TIOCEXCL, EBUSY) */
    LNKIO_STATUS_NOT_SERIAL = 6,        /* not a character device, or not a tty */
    LNKIO_STATUS_HUNG_UP = 7,           /* the device went away (EIO, end of file, POLLHUP) */
    LNKIO_STATUS_OUTPUT_STALLED = 8,    /* open, but the line does not take output; ends by itself */
    LNKIO_STATUS_PTY_MULTIPLEXER = 9,   /* /dev/ptmx */
    LNKIO_STATUS_PROCESS_TERMINAL = 10, /* /dev/tty */
    LNKIO_STATUS_SYSTEM_CONSOLE = 11,   /* /dev/console */
    LNKIO_STATUS_VIRTUAL_CONSOLE = 12,  /* /dev/tty0 .. /dev/tty63 */
    LNKIO_STATUS_OWN_TERMINAL = 13,     /* the terminal this program runs in */
    LNKIO_STATUS_KERNEL_CONSOLE = 14,   /* the kernel's console, reached through the default /dev/ttyS name */
    LNKIO_STATUS_OTHER = 15             /* any other failure: see error */
};

typedef struct LnkioStatus {
    uint32_t size;           /* set to sizeof(LnkioStatus) before the call; on return, the bytes filled */
    int32_t port;            /* the port reported on (as LinkOpen was asked, for port 0); 0 before any LinkOpen */
    int32_t code;            /* LNKIO_STATUS_* */
    int32_t error;           /* the errno behind the status, 0 if none */
    uint32_t write_timeouts; /* output waits that ran out since the port was last opened */
    char device[256];        /* the device the port stands for, NUL-terminated, cut short if longer */
    char text[128];          /* a short English text for the user, NUL-terminated */
    /* Added later; a caller built against an older header does not get them (see the size): */
    int32_t low_latency;   /* LNKIO_LOW_LATENCY_*: whether the driver hands on received bytes at once */
    int32_t direction;     /* LNKIO_DIRECTION_*: who switches an RS485 converter between sending and receiving */
    char notes[256];       /* how the open line is driven, in English words with what the user can do; "" if not open */
    int32_t device_source; /* LNKIO_DEVICE_*: who chose device (the program, the user's LNKIO_COMn, or nobody) */
} LnkioStatus;

/* LnkioStatus.low_latency. The library asks for low latency (ASYNC_LOW_LATENCY, TIOCSSERIAL) on every open and
   puts the driver's flag back as it was found when it lets go of the line. */
enum {
    LNKIO_LOW_LATENCY_UNKNOWN = 0,     /* the line is not open */
    LNKIO_LOW_LATENCY_ON = 1,          /* asked for and kept by the driver, or on already */
    LNKIO_LOW_LATENCY_NOT_OFFERED = 2, /* the driver has no such setting (a pseudo-terminal) */
    LNKIO_LOW_LATENCY_REFUSED = 3      /* the driver refused it or did not keep it */
};

/* LnkioStatus.direction. In mode 2 the library uses the kernel's RS485 direction control (TIOCSRS485) where the
   driver has it and raises RTS around each frame itself where it does not; the kernel's RS485 settings are put
   back as found when the library lets go of the line. */
enum {
    LNKIO_DIRECTION_UNKNOWN = 0,         /* the line is not open */
    LNKIO_DIRECTION_NOT_SWITCHED = 1,    /* mode 0, or mode 1: the converter switches by itself */
    LNKIO_DIRECTION_KERNEL = 2,          /* mode 2: the kernel raises RTS while it sends */
    LNKIO_DIRECTION_RTS_FROM_LIBRARY = 3 /* mode 2: the library raises RTS around each frame */
};

/* LnkioStatus.device_source: who chose the device a port stands for, the first of these that names one. For a port
   that is open (or was tried), the device of its last LinkOpen; for another, the one its next LinkOpen takes. */
enum {
    LNKIO_DEVICE_UNKNOWN = 0,     /* not filled in: a library older than this field */
    LNKIO_DEVICE_CALL = 1,        /* the program, by LinkSetDevice */
    LNKIO_DEVICE_ENVIRONMENT = 2, /* the user, by LNKIO_COMn */
    LNKIO_DEVICE_DEFAULT = 3      /* nobody: /dev/ttyS(n-1) */
};

/* Fills *out with the state of port 1..4, or of the port of the last LinkOpen for port 0. For a port
   that is not the current one it gives the device the port stands for and the last state seen
   (LNKIO_STATUS_NOT_OPENED if none). Fields are added at the end only: a caller built against an
   older header passes a smaller size and gets the fields it knows. Safe from any thread; it does not
   wait for a running exchange. Returns the status code, or -1 when port is out of range, out is NULL
   or out->size is smaller than the first version of the struct. */
LNKIO_API int32_t LinkGetStatus(int32_t port, LnkioStatus* out);

/* Extension: sends the n bytes in order, as n calls of LinkPutByte would, but with one write for all of them;
   the wait for room is bounded by the bytes' wire time plus the margin of LinkPutByte. It returns once the bytes
   are queued, which on a pseudo-terminal or a USB converter is long before they have crossed the wire: a caller
   that waits for an answer starts its time-out no sooner than the bytes' wire time after the call. Returns 0 when
   all were queued, -1 when they were dropped (a dead or stalled link, n < 0 or no bytes given). */
LNKIO_API int32_t LinkPutBytes(const uint8_t* bytes, int32_t n);

/* Extension (since 1.1, symbol version LNKIO_1.1): names the device port 1..4 stands for. The device a port opens
   is the first of: the path given here; $LNKIO_COMn from the environment (n the port number; empty counts as
   unset); /dev/ttyS(n-1). A path NULL or "" goes back to the default of the last two. The library only reads
   LNKIO_COMn, never writes it, and reads it once: at the first call that needs it (a LinkOpen or LinkGetStatus of
   port n while no path is given here), thread-safely; a later change of the environment is not seen. A program
   hands its devices through this call, never by setting the environment (setenv while another thread reads the
   environment is undefined behaviour). A program that lets the user's LNKIO_COMn win over a device chosen some
   other way passes NULL for that port; it learns whether the user named one from LinkGetStatus before it gives a
   path for the port (device_source LNKIO_DEVICE_ENVIRONMENT, with the path in device), without reading the
   environment itself.
   The path takes effect at the next LinkOpen of the port: the link in use, and its reopening after the line died,
   keep the device they opened, and LinkGetStatus names that one until then (the new one for a port never opened).
   A device named here or by LNKIO_COMn counts as chosen by the user: the library refuses the kernel's
   console only when it would reach it through the default name.
   Safe from any thread, together with the other calls; it does not wait for a running exchange.
   Returns 0 when taken; -1, changing nothing, for a port out of 1..4 or a path that is not absolute (does not
   begin with '/') or is longer than 255 bytes. */
LNKIO_API int32_t LinkSetDevice(int32_t port, const char* path);

#ifdef __cplusplus
}
#endif

#endif
