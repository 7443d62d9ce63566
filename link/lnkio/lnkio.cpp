// lnkio: the serial link library of the es1wr board monitor (C ABI over one SerialLine).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "lnkio.h"

#include "serialline.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

using es1wr::LineStatus;
using es1wr::SerialLine;

namespace {

static_assert(int32_t(LineStatus::Up) == LNKIO_STATUS_UP && int32_t(LineStatus::NotOpened) == LNKIO_STATUS_NOT_OPENED &&
              int32_t(LineStatus::BadSettings) == LNKIO_STATUS_BAD_SETTINGS &&
              int32_t(LineStatus::NotFound) == LNKIO_STATUS_NOT_FOUND &&
              int32_t(LineStatus::PermissionDenied) == LNKIO_STATUS_PERMISSION_DENIED &&
              int32_t(LineStatus::InUse) == LNKIO_STATUS_IN_USE &&
              int32_t(LineStatus::NotSerial) == LNKIO_STATUS_NOT_SERIAL &&
              int32_t(LineStatus::HungUp) == LNKIO_STATUS_HUNG_UP &&
              int32_t(LineStatus::OutputStalled) == LNKIO_STATUS_OUTPUT_STALLED &&
              int32_t(LineStatus::PtyMultiplexer) == LNKIO_STATUS_PTY_MULTIPLEXER &&
              int32_t(LineStatus::ProcessTerminal) == LNKIO_STATUS_PROCESS_TERMINAL &&
              int32_t(LineStatus::SystemConsole) == LNKIO_STATUS_SYSTEM_CONSOLE &&
              int32_t(LineStatus::VirtualConsole) == LNKIO_STATUS_VIRTUAL_CONSOLE &&
              int32_t(LineStatus::OwnTerminal) == LNKIO_STATUS_OWN_TERMINAL &&
              int32_t(LineStatus::KernelConsole) == LNKIO_STATUS_KERNEL_CONSOLE &&
              int32_t(LineStatus::Other) == LNKIO_STATUS_OTHER);
static_assert(int32_t(es1wr::LowLatency::Unknown) == LNKIO_LOW_LATENCY_UNKNOWN &&
              int32_t(es1wr::LowLatency::On) == LNKIO_LOW_LATENCY_ON &&
              int32_t(es1wr::LowLatency::NotOffered) == LNKIO_LOW_LATENCY_NOT_OFFERED &&
              int32_t(es1wr::LowLatency::Refused) == LNKIO_LOW_LATENCY_REFUSED);
static_assert(int32_t(es1wr::Direction::Unknown) == LNKIO_DIRECTION_UNKNOWN &&
              int32_t(es1wr::Direction::NotSwitched) == LNKIO_DIRECTION_NOT_SWITCHED &&
              int32_t(es1wr::Direction::Kernel) == LNKIO_DIRECTION_KERNEL &&
              int32_t(es1wr::Direction::RtsFromLibrary) == LNKIO_DIRECTION_RTS_FROM_LIBRARY);

// The first version of LnkioStatus; callers built against it must keep working.
constexpr size_t kFirstStatusSize = offsetof(LnkioStatus, text) + sizeof(LnkioStatus::text);

struct Library {
    std::timed_mutex mutex;
    SerialLine line;

    // Runs at exit() and when the library is unloaded: the device goes back as it was found. A thread still
    // inside an exchange gets a moment to finish; the longest takes under 3 s.
    ~Library() {
        std::unique_lock lock(mutex, std::chrono::seconds(3));
        if (lock.owns_lock())
            line.close();
    }
};

Library& library() {
    static Library l;
    return l;
}

void copyText(char* to, size_t size, const std::string& from) {
    const size_t n = std::min(size - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

} // namespace

extern "C" {

int32_t LinkOpen(int32_t port, int32_t baud, int32_t mode) {
    std::lock_guard lock(library().mutex);
    return library().line.open(port, baud, mode);
}

int32_t LinkExchange(int32_t address, uint8_t* buf) {
    if (!buf)
        return 0;
    std::lock_guard lock(library().mutex);
    return library().line.exchange(address, buf);
}

int32_t LinkGetRelease(void) {
    return LNKIO_RELEASE;
}

int32_t LinkGetByte(void) {
    // Never blocks: a byte that arrives during another thread's exchange belongs to that exchange anyway.
    std::unique_lock lock(library().mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    return library().line.getByte();
}

int32_t LinkPutByte(int32_t b) {
    std::lock_guard lock(library().mutex);
    return library().line.putByte(b);
}

int32_t LinkPutBytes(const uint8_t* bytes, int32_t n) {
    if (!bytes || n < 0)
        return -1;
    std::lock_guard lock(library().mutex);
    return library().line.putBytes(bytes, static_cast<size_t>(n));
}

int32_t LinkGetWaitHandle(void) {
    std::lock_guard lock(library().mutex);
    return library().line.waitHandle();
}

int32_t LinkSetDevice(int32_t port, const char* path) {
    // Not under the line's lock: a running exchange does not hold the caller up, and the line reads the device
    // only when it is opened.
    return library().line.setDevice(port, path ? std::string(path) : std::string()) ? 0 : -1;
}

int32_t LinkGetStatus(int32_t port, LnkioStatus* out) {
    if (!out || out->size < kFirstStatusSize)
        return -1;
    Library& lib = library();
    {
        // A stall ends by itself once the line takes output again; a running exchange will see to that itself.
        std::unique_lock lock(lib.mutex, std::try_to_lock);
        if (lock.owns_lock())
            lib.line.refresh();
    }
    const auto report = lib.line.report(port);
    if (!report)
        return -1;
    LnkioStatus status{};
    status.port = report->port;
    status.code = static_cast<int32_t>(report->status);
    status.error = report->error;
    status.write_timeouts = report->writeTimeouts;
    copyText(status.device, sizeof status.device, report->device);
    std::string text = es1wr::lineStatusText(report->status);
    if (report->status == LineStatus::Other && report->error != 0)
        text += std::string(": ") + strerrordesc_np(report->error); // English, whatever the locale
    copyText(status.text, sizeof status.text, text);
    status.low_latency = static_cast<int32_t>(report->lowLatency);
    status.direction = static_cast<int32_t>(report->direction);
    copyText(status.notes, sizeof status.notes,
             es1wr::lineNotes(report->lowLatency, report->direction, report->device));
    status.device_source = static_cast<int32_t>(report->source);
    const size_t filled = std::min<size_t>(out->size, sizeof status);
    status.size = static_cast<uint32_t>(filled);
    std::memcpy(out, &status, filled);
    return status.code;
}

} // extern "C"
