// Fuzzes what an MQTT command brings from outside: its payload, checked against a plain model of the rules written
// here on its own, and its topic, which must read back as the topic it names; and another watch's answer to a
// ping, which is shown in a line of the log.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttpresence.h"
#include "export/mqtttopics.h"
#include "fuzzcheck.h"
#include "monitor/thresholdnumber.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace es1wr;

namespace {

// Spaces around; a sign; decimal digits; a full stop and zeros, if any; a whole number of -128..127; at most 32
// bytes in all.
std::optional<int> model(const std::string& payload) {
    if (payload.size() > 32)
        return std::nullopt;
    const std::string space = " \t\r\n";
    const size_t first = payload.find_first_not_of(space);
    if (first == std::string::npos)
        return std::nullopt;
    std::string s = payload.substr(first, payload.find_last_not_of(space) - first + 1);
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    const size_t dot = s.find('.');
    std::string digits = s.substr(0, dot);
    if (dot != std::string::npos) {
        const std::string fraction = s.substr(dot + 1);
        if (fraction.empty() || fraction.find_first_not_of('0') != std::string::npos)
            return std::nullopt;
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    if (digits.size() > 4)
        return std::nullopt;
    const int value = (negative ? -1 : 1) * std::stoi(digits);
    if (value < -128 || value > 127)
        return std::nullopt;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    QString why;
    const std::optional<int> value = ThresholdNumber::parse(bytes, &why);
    FUZZ_CHECK(value == model(std::string(reinterpret_cast<const char*>(data), size)));
    FUZZ_CHECK(value.has_value() == why.isEmpty());
    // What is quoted back is printable ASCII and short, whatever came.
    const QString quoted = ThresholdNumber::quoted(bytes);
    for (QChar c : quoted)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0x7E);
    FUZZ_CHECK(quoted.size() <= 4 * ThresholdNumber::kLongest + 3);

    static const MqttTopics topics(QStringLiteral("es1wr"), QStringLiteral("hall"), QStringLiteral("homeassistant"));
    const QString topic = QString::fromUtf8(bytes);
    if (const auto c = topics.parseCommand(topic))
        FUZZ_CHECK(topics.command(c->board, c->channel, c->which) == topic);
    // A board a retained topic names is one of ours, and its topics name it back.
    if (const auto board = topics.discoveryBoard(topic))
        FUZZ_CHECK(MqttTopics::validBoard(*board) && topic.contains(topics.deviceId(*board) + u'/'));
    if (const auto board = topics.stateBoard(topic))
        FUZZ_CHECK(MqttTopics::validBoard(*board) && topic.startsWith(QStringLiteral("es1wr/hall/") + *board + u'/'));
    // Whatever another client answers, the line that tells of it is short and holds no control character.
    if (const auto presence = MqttPresence::parse(bytes.toByteArray())) {
        const QString shown = presence->describe();
        for (QChar c : shown)
            FUZZ_CHECK(c.isPrint());
        FUZZ_CHECK(shown.size() < 64 * 18 + 200);
    }
    return 0;
}
