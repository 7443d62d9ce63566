// Fuzzes the local socket's lines, both ways: whatever a peer writes, the codec gives a message or an error with its
// code and words, and a message it gives is written back as one line that reads as the same message.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "service/lineprotocol.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace es1wr;

namespace {

template <typename Decoded> void checkRefusal(const Decoded& decoded) {
    FUZZ_CHECK(!LineProtocol::errorWord(decoded.error.code).isEmpty());
    FUZZ_CHECK(!decoded.error.text.isEmpty());
}

// A line written back from a message is one line, and reads as the message it was written from.
template <typename Message, typename Decode> void checkRoundTrip(const Message& message, Decode decode) {
    const QByteArray line = LineProtocol::encode(message);
    FUZZ_CHECK(line.endsWith('\n') && line.indexOf('\n') == line.size() - 1);
    const auto again = decode(line);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again.message == message);
    FUZZ_CHECK(again.id == message.id);
    // Written once more, the same bytes: the format has one spelling for a message.
    FUZZ_CHECK(LineProtocol::encode(*again.message) == line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const auto request = LineProtocol::decodeRequest(line);
    if (request) {
        FUZZ_CHECK(request.id == request.message->id);
        checkRoundTrip(*request.message, LineProtocol::decodeRequest);
    } else {
        checkRefusal(request);
    }

    const auto reply = LineProtocol::decodeReply(line);
    if (reply) {
        FUZZ_CHECK(reply.id == reply.message->id);
        checkRoundTrip(*reply.message, LineProtocol::decodeReply);
    } else {
        checkRefusal(reply);
    }
    return 0;
}
