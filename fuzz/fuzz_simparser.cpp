// Fuzzes the virtual board's receive side: the same requests give the same replies in every link mode.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "requestmodel.h"
#include "sim/boardengine.h"
#include "sim/parmrkdecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

bool allNibbles(const Bytes& bytes, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
        if (bytes[i] > 0x0F)
            return false;
    return true;
}

// A reply checked command by command against what the board is documented to send.
void checkReply(const std::vector<RequestModel::Command>& commands, const Bytes& reply, uint8_t family) {
    FUZZ_CHECK(int(reply.size()) == RequestModel::replyLength(commands));
    size_t at = 0;
    for (const RequestModel::Command& c : commands) {
        switch (c.letter) {
        case 'K':
            FUZZ_CHECK(reply[at] == 1);
            break;
        case 'V':
            FUZZ_CHECK(reply[at] == 3 && reply[at + 1] == 1);
            break;
        case 'L': {
            FUZZ_CHECK(allNibbles(reply, at, 16));
            uint8_t rom[8];
            for (size_t k = 0; k < 8; ++k)
                rom[k] = uint8_t(reply[at + 2 * k] | reply[at + 2 * k + 1] << 4);
            // Both lines carry a sensor: the family set and a ROM code whose CRC-8 holds.
            uint8_t crc = 0;
            for (int k = 0; k < 7; ++k) {
                crc ^= rom[k];
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
            }
            FUZZ_CHECK(rom[0] == family && crc == rom[7]);
            break;
        }
        case 'S':
        case 'M':
        case 'A':
            FUZZ_CHECK(reply[at] <= 1);
            break;
        case 'R':
            FUZZ_CHECK(allNibbles(reply, at, size_t(c.replyLength)));
            break;
        }
        at += size_t(c.replyLength);
    }
}

// A master-slave line as a real device with INPCK|PARMRK delivers it: addresses marked, 0xFF doubled.
struct MarkedLine {
    BoardEngine engine{LinkMode::MasterSlave};
    ParmrkDecoder decoder;

    MarkedLine() = default;
    MarkedLine(const MarkedLine&) = delete;
    MarkedLine& operator=(const MarkedLine&) = delete;

    Bytes send(uint8_t byte, bool ninthBit, SimTime now) {
        uint8_t raw[3] = {byte};
        size_t count = 1;
        if (ninthBit) {
            raw[0] = 0xFF;
            raw[1] = 0x00;
            raw[2] = byte;
            count = 3;
        } else if (byte == 0xFF) {
            raw[1] = 0xFF;
            count = 2;
        }
        m_now = now;
        m_out.clear();
        for (size_t i = 0; i < count; ++i)
            decoder.feed(raw[i], m_sink);
        return m_out;
    }

private:
    // Made once: it captures only this, so it holds no allocation of its own.
    const ParmrkDecoder::Sink m_sink = [this](uint8_t b, bool nine) {
        const Bytes part = engine.receive(b, nine, m_now);
        m_out.insert(m_out.end(), part.begin(), part.end());
    };
    SimTime m_now{};
    Bytes m_out;
};

// A pseudo-terminal peer: no ninth bit, an address is a byte 0x80..0xFF.
Bytes sendPlain(BoardEngine& engine, const Bytes& bytes, SimTime now) {
    return engine.receive(bytes, now);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    SimTime now = SimTime{} + 1000s;
    const uint8_t address = 0x80 | in.ConsumeIntegral<uint8_t>();
    // Both sensors of one family: a DS18S20, one of the DS18B20's (whose Write Scratchpad takes a third byte), or
    // a device that is no thermometer.
    constexpr uint8_t kFamilies[] = {0x10, 0x28, 0x22, 0x3B, 0x3A};
    const uint8_t family = kFamilies[in.ConsumeIntegralInRange<size_t>(0, std::size(kFamilies) - 1)];

    BoardEngine p2p(LinkMode::PointToPoint);
    BoardEngine pty(LinkMode::Auto);
    MarkedLine device;
    for (BoardEngine* e : {&p2p, &pty, &device.engine}) {
        e->firmware().powerUp(now);
        e->session().setAddress(address);
        for (int channel = 0; channel < 2; ++channel)
            e->firmware().line(channel).sensor().setFamily(family, now);
    }

    // Point to point gets the good requests of each stretch of time as one stream, whole.
    Bytes stream;
    Bytes framedReplies;
    const auto settle = [&] {
        FUZZ_CHECK(sendPlain(p2p, stream, now) == framedReplies);
        stream.clear();
        framedReplies.clear();
    };

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            settle();
            now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 1500));
            break;
        case 1:
        case 2: {
            // A request of our own: bytes below 0x80, 1..127 of them.
            Bytes request = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 127));
            if (request.empty())
                break;
            for (uint8_t& b : request)
                b &= 0x7F;
            const auto commands = RequestModel::parse(request);
            const bool good = commands && !commands->empty();

            Bytes ack;
            ack = device.send(address, true, now);
            FUZZ_CHECK(ack.empty()); // every earlier reply was polled already
            ack = device.send(uint8_t(request.size()), false, now);
            for (uint8_t b : request) {
                const Bytes part = device.send(b, false, now);
                ack.insert(ack.end(), part.begin(), part.end());
            }
            FUZZ_CHECK(ack == (good ? Bytes{6} : Bytes{}));
            const Bytes reply = device.send(address, true, now);
            if (good)
                checkReply(*commands, reply, family);
            else
                FUZZ_CHECK(reply.empty());

            // The pseudo-terminal peer hears the same request framed, or as plain point to point.
            if (good && in.ConsumeBool()) {
                FUZZ_CHECK(sendPlain(pty, request, now) == reply);
            } else {
                Bytes frame{address, uint8_t(request.size())};
                frame.insert(frame.end(), request.begin(), request.end());
                FUZZ_CHECK(sendPlain(pty, frame, now) == ack);
                FUZZ_CHECK(sendPlain(pty, {address}, now) == reply);
                // After the lone address the peer waits for a length; the front end's frame gap ends that.
                pty.abandonRequest();
            }

            if (good) {
                stream.insert(stream.end(), request.begin(), request.end());
                framedReplies.insert(framedReplies.end(), reply.begin(), reply.end());
            }
            break;
        }
        case 3: {
            // Another slave's frame: skipped by its length, whatever its bytes look like.
            uint8_t other = 0x80 | in.ConsumeIntegral<uint8_t>();
            if (other == address)
                other = uint8_t(0x80 | (other + 1));
            const Bytes body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 127));
            if (body.empty())
                break;
            Bytes out = device.send(other, true, now);
            const Bytes lengthOut = device.send(uint8_t(body.size()), false, now);
            out.insert(out.end(), lengthOut.begin(), lengthOut.end());
            Bytes plainFrame{other, uint8_t(body.size())};
            for (uint8_t b : body) {
                const Bytes part = device.send(b, false, now);
                out.insert(out.end(), part.begin(), part.end());
                plainFrame.push_back(b & 0x7F);
            }
            FUZZ_CHECK(out.empty());
            FUZZ_CHECK(sendPlain(pty, plainFrame, now).empty());
            break;
        }
        }
    }
    settle();
    return 0;
}
