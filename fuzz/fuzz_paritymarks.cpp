// Fuzzes the link library's receive-path decoder of INPCK|PARMRK input against a reference and a round trip.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "link/lnkio/paritymarkdecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using es1wr::ParityMarkDecoder;
using Symbol = ParityMarkDecoder::Symbol;

bool same(const std::vector<Symbol>& a, const std::vector<Symbol>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].value != b[i].value || a[i].marked != b[i].marked)
            return false;
    return true;
}

std::vector<Symbol> decodeByteByByte(const std::vector<uint8_t>& raw) {
    ParityMarkDecoder decoder;
    std::vector<Symbol> out;
    for (uint8_t b : raw) {
        Symbol got[2] = {{0x5A, true}, {0x5A, true}};
        const int n = decoder.feed(b, got);
        FUZZ_CHECK(n >= 0 && n <= 2);
        out.insert(out.end(), got, got + n);
    }
    return out;
}

// The same rules over the whole buffer at once: \377\377 is 0xFF, \377\0X is X marked, a lone \377 keeps the
// byte after it; an escape cut off at the end yields nothing yet.
std::vector<Symbol> decodeReference(const std::vector<uint8_t>& raw) {
    std::vector<Symbol> out;
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != 0xFF) {
            out.push_back({raw[i++], false});
            continue;
        }
        if (i + 1 == raw.size())
            break;
        const uint8_t next = raw[i + 1];
        if (next == 0x00) {
            if (i + 2 == raw.size())
                break;
            out.push_back({raw[i + 2], true});
            i += 3;
        } else if (next == 0xFF) {
            out.push_back({0xFF, false});
            i += 2;
        } else {
            out.push_back({0xFF, false});
            out.push_back({next, false});
            i += 2;
        }
    }
    return out;
}

// What the kernel delivers for a stream of received characters.
std::vector<uint8_t> encode(const std::vector<Symbol>& symbols) {
    std::vector<uint8_t> raw;
    for (const Symbol& s : symbols) {
        if (s.marked)
            raw.insert(raw.end(), {0xFF, 0x00, s.value});
        else if (s.value == 0xFF)
            raw.insert(raw.end(), {0xFF, 0xFF});
        else
            raw.push_back(s.value);
    }
    return raw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as raw line bytes.
    const std::vector<uint8_t> raw(data, data + size);
    FUZZ_CHECK(same(decodeByteByByte(raw), decodeReference(raw)));

    // The input as (value, marked) symbols: what went over the wire must come back out.
    std::vector<Symbol> symbols;
    for (size_t i = 0; i + 1 < size; i += 2)
        symbols.push_back({data[i], (data[i + 1] & 1) != 0});
    FUZZ_CHECK(same(decodeByteByByte(encode(symbols)), symbols));
    return 0;
}
