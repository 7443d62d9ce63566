// The messages of the line's local socket as values: what an attached program asks, and what the holder answers.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "monitor/boardid.h"
#include "monitor/cycleresult.h"
#include "monitor/sensorevent.h"
#include "monitor/thresholdrequest.h"
#include "monitor/thresholdresult.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace es1wr {

// A board on the socket is its address: 0 for the board of a point-to-point line, 128..255 on a bus.
using BoardAddress = int32_t;

// The client's first request: the protocol it speaks and who it is ("es1wr-cli read").
struct HelloRequest {
    int32_t protocol = 1;
    QString client;
    bool operator==(const HelloRequest&) const = default;
};

// What line the holder serves.
struct DescribeRequest {
    bool operator==(const DescribeRequest&) const = default;
};

// Every cycle of these boards from now on, each sweep intervalMs from the start of the one before, or pauseMs from
// its end (as the window polls); neither: at the holder's own rhythm. Never both. fromStart: no snapshot; the first
// cycle sent is one that began after the request, as a program that has just opened the line sees it.
struct WatchRequest {
    std::vector<BoardAddress> boards;
    std::optional<int64_t> intervalMs;
    bool fromStart = false;
    std::optional<int64_t> pauseMs;
    bool operator==(const WatchRequest&) const = default;
};

struct UnwatchRequest {
    bool operator==(const UnwatchRequest&) const = default;
};

// One reading of each board, as `es1wr-cli read` takes it on the line: conversions started, their time, a read.
struct ReadRequest {
    std::vector<BoardAddress> boards;
    bool operator==(const ReadRequest&) const = default;
};

// Ask these bus addresses, in this order, between the holder's cycles.
struct ScanRequest {
    std::vector<BoardAddress> addresses;
    bool operator==(const ScanRequest&) const = default;
};

// A threshold write; a threshold left out keeps the sensor's value. basedOn: the sequence of the reading the
// values were chosen from, so that a write meant for a sensor that has since been replaced is dropped.
struct SetRequest {
    BoardAddress board = 0;
    int32_t channel = 0;
    std::optional<int32_t> th;
    std::optional<int32_t> tl;
    uint64_t basedOn = 0;
    bool operator==(const SetRequest&) const = default;

    // A threshold change of the board as the line takes it, for the holder: what it keeps is left out.
    static SetRequest of(BoardAddress board, const ThresholdRequest& request) {
        SetRequest set;
        set.board = board;
        set.channel = request.channel;
        if (!request.keepTh)
            set.th = request.thresholds.th;
        if (!request.keepTl)
            set.tl = request.thresholds.tl;
        set.basedOn = request.basedOn;
        return set;
    }
};

using LineRequestBody =
    std::variant<HelloRequest, DescribeRequest, WatchRequest, UnwatchRequest, ReadRequest, ScanRequest, SetRequest>;

struct LineRequest {
    std::optional<int64_t> id; // echoed in the replies to the request
    LineRequestBody body;
    bool operator==(const LineRequest&) const = default;
};

// The holder's banner, its first line on every connection.
struct HelloReply {
    int32_t protocol = 1;
    QString program; // "es1wr-cli watch", "es1wr"
    int64_t pid = 0;
    QString release; // the project's version
    bool operator==(const HelloReply&) const = default;
};

struct DescribeReply {
    int32_t port = 1;
    QString device; // the device the port stands for
    LinkSettings::Baud baud = LinkSettings::Baud::Rate19200;
    LinkSettings::Mode mode = LinkSettings::Mode::PointToPoint;
    std::vector<BoardAddress> boards;
    int64_t periodMs = 0; // the holder's own cycle period
    bool writes = false;  // whether attached programs may write thresholds
    bool operator==(const DescribeReply&) const = default;
};

// The last cycle of each board a watch asked for (of a board not polled yet: none).
struct SnapshotReply {
    std::vector<CycleResult> cycles;
    bool operator==(const SnapshotReply&) const = default;
};

struct CycleReply {
    CycleResult cycle;
    bool operator==(const CycleReply&) const = default;
};

// A threshold write settled outside a cycle (dropped before it reached the board, say).
struct ThresholdReply {
    BoardId board;
    ThresholdResult result;
    bool operator==(const ThresholdReply&) const = default;
};

struct EventsReply {
    std::vector<SensorEvent> events;
    bool operator==(const EventsReply&) const = default;
};

struct ReadReply {
    std::vector<CycleResult> cycles;
    bool operator==(const ReadReply&) const = default;
};

struct ScanProgressReply {
    int32_t asked = 0;
    int32_t total = 0;
    BoardAddress address = 0; // the address asked last
    bool operator==(const ScanProgressReply&) const = default;
};

struct ScanFoundReply {
    CycleResult cycle;
    bool operator==(const ScanFoundReply&) const = default;
};

struct ScanDoneReply {
    QString why; // empty when every address was asked
    bool operator==(const ScanDoneReply&) const = default;
};

struct SetDoneReply {
    ThresholdResult result;
    bool operator==(const SetDoneReply&) const = default;
};

struct ErrorReply {
    enum class Code { BadRequest, UnknownRequest, UnsupportedProtocol, Forbidden, NotPolled, TooLong, Busy };
    Code code = Code::BadRequest;
    QString text;
    bool operator==(const ErrorReply&) const = default;
};

using LineReplyBody =
    std::variant<HelloReply, DescribeReply, SnapshotReply, CycleReply, ThresholdReply, EventsReply, ReadReply,
                 ScanProgressReply, ScanFoundReply, ScanDoneReply, SetDoneReply, ErrorReply>;

struct LineReply {
    std::optional<int64_t> id; // the request's it answers; none for a watch's cycles and events, or the banner
    LineReplyBody body;
    bool operator==(const LineReply&) const = default;
};

} // namespace es1wr
