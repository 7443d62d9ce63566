// Fuzzes the threshold text conversion against a plain model of its rules, written here on its own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/formtexts.h"
#include "app/thresholdtext.h"
#include "fuzzcheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace es1wr;

namespace {

bool isDecimal(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int hexValue(char16_t c) {
    if (isDecimal(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::u16string withoutLeadingZeros(const std::u16string& digits) {
    const size_t first = digits.find_first_not_of(u'0');
    return first == std::u16string::npos ? std::u16string() : digits.substr(first);
}

// Leading spaces; then a sign and decimal digits (the value must fit int32), or "$", "x", "X", "0x", "0X" and
// at most eight significant hex digits read as a 32-bit two's complement pattern; nothing after.
std::optional<int32_t> model(const std::u16string& text) {
    std::u16string s = text.substr(std::min(text.find_first_not_of(u' '), text.size()));
    size_t prefix = 0;
    if (s.starts_with(u"0x") || s.starts_with(u"0X"))
        prefix = 2;
    else if (s.starts_with(u"$") || s.starts_with(u"x") || s.starts_with(u"X"))
        prefix = 1;
    if (prefix > 0) {
        const std::u16string digits = s.substr(prefix);
        if (digits.empty())
            return std::nullopt;
        for (char16_t c : digits)
            if (hexValue(c) < 0)
                return std::nullopt;
        const std::u16string significant = withoutLeadingZeros(digits);
        if (significant.size() > 8)
            return std::nullopt;
        uint32_t pattern = 0;
        for (char16_t c : significant)
            pattern = pattern << 4 | uint32_t(hexValue(c));
        return int32_t(pattern);
    }
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s.erase(0, 1);
    }
    if (s.empty())
        return std::nullopt;
    for (char16_t c : s)
        if (!isDecimal(c))
            return std::nullopt;
    const std::u16string significant = withoutLeadingZeros(s);
    if (significant.size() > 10)
        return std::nullopt;
    int64_t value = 0;
    for (char16_t c : significant)
        value = value * 10 + (c - u'0');
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int32_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Even first byte: the rest as Latin-1 (what a keyboard mostly gives); odd: as UTF-16 code units.
    QString text;
    if (data[0] % 2 == 0) {
        text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    } else {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    }
    const std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));

    const std::optional<int32_t> expected = model(units);
    const std::optional<int32_t> integer = ThresholdText::toInteger(text);
    FUZZ_CHECK(integer == expected);

    const std::optional<uint8_t> byte = ThresholdText::toByte(text);
    const bool fitsByte = expected && *expected >= -128 && *expected <= 127;
    FUZZ_CHECK(byte.has_value() == fitsByte && (!fitsByte || *byte == uint8_t(*expected)));

    // The text the panel shows for a threshold must read back as the same byte.
    const uint8_t shown = data[0];
    FUZZ_CHECK(ThresholdText::toByte(FormTexts::threshold(shown)) == shown);
    return 0;
}
