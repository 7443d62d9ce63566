// The line's local socket protocol: messages to one compact JSON object a line and back, with every field checked.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "service/linemessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace es1wr {

// What a line decoded to: the message, or the error the other side is answered with. The line's id, when it could
// be read, goes with either, so that even an error answers the request it is about.
template <typename Message> struct LineDecoded {
    std::optional<Message> message;
    ErrorReply error; // when there is no message
    std::optional<int64_t> id;
    explicit operator bool() const { return message.has_value(); }
};

class LineProtocol {
public:
    static constexpr int32_t kVersion = 1;
    // The longest request line, its newline not counted: the server cuts a longer one and answers too-long.
    static constexpr qsizetype kMaxRequestLength = 64 * 1024;
    // The longest reply line a client takes: as much as the holder queues for one client.
    static constexpr qsizetype kMaxReplyLength = 256 * 1024;
    // The most boards or addresses one request or reply names (the bus's 128 addresses), and the most cycles,
    // events or threshold results a reply carries.
    static constexpr qsizetype kMaxBoards = 128;
    static constexpr qsizetype kMaxEvents = 1024;
    static constexpr qsizetype kMaxThresholdResults = 64;
    // The longest client or program name a hello carries.
    static constexpr qsizetype kMaxNameLength = 128;

    // One line, its newline included.
    static QByteArray encode(const LineRequest& request);
    static QByteArray encode(const LineReply& reply);
    // A line with or without its newline. Nothing outside the message's documented meaning is taken: an unknown
    // field is skipped, a known one of the wrong type or range refuses the whole line.
    static LineDecoded<LineRequest> decodeRequest(QByteArrayView line);
    static LineDecoded<LineReply> decodeReply(QByteArrayView line);

    // The stable words of the error codes ("bad-request", ...).
    static QString errorWord(ErrorReply::Code code);
    // The name of a request's or reply's type on the wire ("watch", "scan-progress").
    static QString typeName(const LineRequestBody& body);
    static QString typeName(const LineReplyBody& body);
};

} // namespace es1wr
