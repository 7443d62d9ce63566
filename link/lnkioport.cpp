// LinkPort over the real serial link library (liblnkio.so).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/lnkioport.h"

#include "link/linklog.h"
#include "link/lnkio/lnkio.h"

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <poll.h>
#include <thread>

namespace es1wr {

// Forwards the LinkPort calls to the C functions of the serial link library. Most methods are a
// single call; waitReadable blocks on the library's wait handle, and status turns the library's
// status struct into a LinkStatus and logs its notes when they change. The object's own state is
// just the last logged notes, under a mutex. The assertions tie the enums to the library's
// constants because status casts the numbers straight across: a renumbered constant stops the
// build.
static_assert(int(LinkStatus::LowLatency::On) == LNKIO_LOW_LATENCY_ON &&
              int(LinkStatus::LowLatency::Refused) == LNKIO_LOW_LATENCY_REFUSED &&
              int(LinkStatus::Direction::Kernel) == LNKIO_DIRECTION_KERNEL &&
              int(LinkStatus::Direction::RtsFromLibrary) == LNKIO_DIRECTION_RTS_FROM_LIBRARY &&
              int(LinkStatus::DeviceSource::Call) == LNKIO_DEVICE_CALL &&
              int(LinkStatus::DeviceSource::Environment) == LNKIO_DEVICE_ENVIRONMENT &&
              int(LinkStatus::DeviceSource::Default) == LNKIO_DEVICE_DEFAULT);

// The leading :: picks the library's function; without it the name would find this member and the
// call would recurse without end. The forwarders below that share a library name need it too.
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

void LnkioPort::putBytes(std::span<const uint8_t> bytes) {
    ::LinkPutBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Nothing is returned, so data, a timeout and an interrupted poll look alike: the caller has to
// look for bytes itself. A timeout of 1500 µs polls for 2 ms.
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

bool LnkioPort::setDevice(int32_t port, const QString& path) {
    // The encoded name is a temporary that lives until the whole expression ends, so its pointer
    // is good for this call alone.
    return ::LinkSetDevice(port, path.isEmpty() ? nullptr : QFile::encodeName(path).constData()) == 0;
}

LinkStatus LnkioPort::status(int32_t port) {
    LnkioStatus raw{};
    raw.size = sizeof raw;
    LinkStatus s;
    s.port = port;
    const int32_t code = ::LinkGetStatus(port, &raw);
    // A negative code leaves all but the port asked for at LinkStatus's defaults.
    if (code < 0)
        return s;
    s.port = raw.port;
    s.device = QString::fromLocal8Bit(raw.device);
    s.error = raw.error;
    s.text = QString::fromUtf8(raw.text);
    // Fields beyond the size found after the call keep their defaults. The clamp holds unexpected
    // numbers within 0..3: 7 becomes 3, -1 becomes 0.
    if (raw.size >= offsetof(LnkioStatus, notes) + sizeof raw.notes) {
        s.lowLatency = static_cast<LinkStatus::LowLatency>(std::clamp(raw.low_latency, 0, 3));
        s.direction = static_cast<LinkStatus::Direction>(std::clamp(raw.direction, 0, 3));
        s.notes = QString::fromUtf8(raw.notes);
    }
    if (raw.size >= offsetof(LnkioStatus, device_source) + sizeof raw.device_source)
        s.deviceSource = static_cast<LinkStatus::DeviceSource>(std::clamp(raw.device_source, 0, 3));
    if (!s.notes.isEmpty()) {
        // Once for each way of driving the line, not once a cycle.
        std::lock_guard lock(m_notesMutex);
        // Empty notes never reach this, so the same notes returning after an empty spell are not
        // logged again.
        if (s.notes != m_loggedNotes) {
            m_loggedNotes = s.notes;
            if (s.lowLatency == LinkStatus::LowLatency::Refused)
                qCWarning(lcLink).noquote() << s.device + QStringLiteral(": ") + s.notes;
            else
                qCInfo(lcLink).noquote() << s.device + QStringLiteral(": ") + s.notes;
        }
    }
    using Code = LinkStatus::Code;
    switch (code) {
    case LNKIO_STATUS_UP:
        s.code = Code::Up;
        break;
    case LNKIO_STATUS_NOT_OPENED:
        s.code = Code::NotOpened;
        break;
    case LNKIO_STATUS_BAD_SETTINGS:
        s.code = Code::BadSettings;
        break;
    case LNKIO_STATUS_NOT_FOUND:
        s.code = Code::NotFound;
        break;
    case LNKIO_STATUS_PERMISSION_DENIED:
        s.code = Code::PermissionDenied;
        break;
    case LNKIO_STATUS_IN_USE:
        s.code = Code::InUse;
        break;
    case LNKIO_STATUS_NOT_SERIAL:
        s.code = Code::NotSerial;
        break;
    case LNKIO_STATUS_HUNG_UP:
        s.code = Code::HungUp;
        break;
    case LNKIO_STATUS_OUTPUT_STALLED:
        s.code = Code::OutputStalled;
        break;
    // These six share one code; text still carries the library's wording.
    case LNKIO_STATUS_PTY_MULTIPLEXER:
    case LNKIO_STATUS_PROCESS_TERMINAL:
    case LNKIO_STATUS_SYSTEM_CONSOLE:
    case LNKIO_STATUS_VIRTUAL_CONSOLE:
    case LNKIO_STATUS_OWN_TERMINAL:
    case LNKIO_STATUS_KERNEL_CONSOLE:
        s.code = Code::Refused;
        break;
    default:
        s.code = Code::Other;
        break;
    }
    return s;
}

} // namespace es1wr
