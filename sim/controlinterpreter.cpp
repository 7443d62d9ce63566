// Control commands that set up scenarios: presence, temperatures, thresholds, alarm, noise, silence, hang-ups.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/controlinterpreter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace es1wr {

namespace {

// Carries out one control line at a time: it is split at blanks, the first word picks the command,
// the arguments are checked, and the answer starts with ok or error. Commands without a channel
// are handled in execute(), which acts on the engine or leaves a setting or request in the shared
// controls; the rest go to lineCommand(), which works on one of two 1-Wire lines. Arguments are
// parsed before anything is set, so a refused command changes nothing. status() reads the state
// back as key=value fields.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> result;
    for (std::size_t at = 0; (at = line.find_first_not_of(" \t", at)) != std::string_view::npos;) {
        // The last word has no blank after it: npos is cut to the line's size, and the next search
        // from there ends the loop.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        result.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return result;
}

// Every byte gives two digits, 0x0A as "0A", so the text can be split again without separators.
// The buffer holds the two digits and the closing zero.
std::string hex(const auto& bytes) {
    std::string text;
    char buffer[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        text += buffer;
    }
    return text;
}

// Two fixed decimals, with a point whatever the locale. A value too long for the buffer also comes
// out as "nan".
std::string decimal(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

// The shortest text that reads back as value: how an accepted number is echoed.
std::string shortest(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

bool parseHexByte(std::string_view text, std::uint8_t& value) {
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
    // At most two digits keeps the value within a byte, so the cast loses nothing. One digit
    // passes, "A" as 10; a caller that needs exactly two checks the length itself. On failure
    // value is left as it was.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || text.size() > 2)
        return false;
    value = static_cast<std::uint8_t>(parsed);
    return true;
}

// Shared by help and the answer to an unknown command. "boards" and "board" are listed although
// BoardBus::execute() takes them before a line gets here.
const char* kUsage =
    "commands: status, present, temp, drift, alarm, scratchpad, eeprom, powercycle, rom, family, contact, "
    "silent, k, "
    "release, address, latency, baud, noise, noise-bytes, noise-rate, drop-reply, hangup, reopen, "
    "quit, boards, board N COMMAND";

// A refused command's answer: the command, then why.
std::string refuse(const std::string& verb, const std::string& reason) {
    return "error " + verb + ": " + reason;
}

// The user's text goes back escaped and cut at 32 bytes, so a long or binary argument cannot break
// up the one-line answer.
std::string notThis(const std::string& text) {
    return ", not '" + ControlInterpreter::printable(text, 32) + "'";
}

// A whole number, decimal or hex after "0x", within min..max; otherwise the reason in error.
std::optional<long long> whole(const std::string& verb, const char* name, const std::string& text, long long min,
                               long long max, std::string& error) {
    // "0x1F" is read from its third character in base 16, giving 31. A bare "0x" is too short to
    // count as hex, and as a decimal it stops at the "x" and is refused.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (isHex ? 2 : 0);
    const char* last = text.data() + text.size();
    long long value = 0;
    const auto [end, status] = std::from_chars(first, last, value, isHex ? 16 : 10);
    // Reading must stop exactly at the end, so "12a" is refused, and a number too large for long
    // long fails through status instead of wrapping.
    if (first != last && status == std::errc{} && end == last && value >= min && value <= max)
        return value;
    error = refuse(verb, std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max) + notThis(text));
    return std::nullopt;
}

// A finite number within min..max; otherwise the reason in error. Infinity and NaN never pass.
std::optional<double> real(const std::string& verb, const char* name, const std::string& text, double min, double max,
                           std::string& error) {
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status == std::errc{} && end == text.data() + text.size() && std::isfinite(value) && value >= min &&
        value <= max)
        return value;
    error = refuse(verb, std::string(name) + " must be a number from " + shortest(min) + " to " + shortest(max) +
                             notThis(text));
    return std::nullopt;
}

// Ranges of the arguments, as docs/sim.md lists them.
constexpr double kMinCelsius = -55.0;
// These two limits hold for temp and for both ends of a drift.
constexpr double kMaxCelsius = 125.0;
constexpr double kMinDriftSeconds = 1.0; // the sensor samples at most every 750 ms: a faster swing shows nothing
constexpr double kMaxDriftSeconds = 86400.0;
constexpr double kMinNoiseRate = 0.01; // besides 0 (off); rarer bytes would be due beyond any test's run
constexpr double kMaxNoiseRate = 1000.0;

} // namespace

// Makes text fit for one word of an answer: blanks, control bytes, bytes from 0x7F up and the
// backslash become \xHH, so a space reads \x20 and a typed backslash cannot pass for an escape.
// The limit counts input bytes, not output: 32 bytes can grow to 128 characters plus the dots.
// Text of exactly the limit gets no dots.
std::string ControlInterpreter::printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == limit) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte > ' ' && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string ControlInterpreter::execute(std::string_view line, SimTime now) {
    const std::vector<std::string> parts = words(line);
    if (parts.empty())
        return "error empty command";
    const std::string& verb = parts[0];
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    const auto usage = [&verb](const char* arguments) { return "error usage: " + verb + arguments; };
    std::string error;

    if (verb == "status")
        return args.empty() ? "ok " + status(now) : usage("");
    if (verb == "help")
        return std::string("ok ") + kUsage;
    if (verb == "quit") {
        if (!args.empty())
            return usage("");
        // Only a flag is raised in the shared controls; the command itself ends nothing and
        // returns its answer as usual.
        m_controls.quitRequested = true;
        return "ok quit";
    }
    if (verb == "silent") {
        if (args.size() != 1)
            return usage(" 0|1");
        const auto silent = whole(verb, "the setting", args[0], 0, 1, error);
        // This asks whether a number was read, not whether it is nonzero: a 0 is a value and
        // passes.
        if (!silent)
            return error;
        m_engine.setSilent(*silent != 0);
        return "ok silent " + std::to_string(*silent);
    }
    if (verb == "k") {
        if (args.size() != 1)
            return usage(" N");
        const auto k = whole(verb, "N", args[0], 0, 255, error);
        if (!k)
            return error;
        m_engine.firmware().setCheckReply(static_cast<std::uint8_t>(*k));
        return "ok k " + std::to_string(*k);
    }
    if (verb == "release") {
        // The split is at the first dot, so "1.2.3" gives the minor part "2.3", which whole() then
        // refuses.
        const std::size_t dot = args.size() == 1 ? args[0].find('.') : std::string::npos;
        if (dot == std::string::npos)
            return usage(" MAJOR.MINOR");
        const auto major = whole(verb, "MAJOR", args[0].substr(0, dot), 0, 255, error);
        // MINOR is read only once MAJOR has passed, so error keeps the first reason, and a set
        // minor means that both are set.
        const auto minor = major ? whole(verb, "MINOR", args[0].substr(dot + 1), 0, 255, error) : std::nullopt;
        if (!minor)
            return error;
        m_engine.firmware().setRelease(static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor));
        return "ok release " + std::to_string(*major) + "." + std::to_string(*minor);
    }
    if (verb == "address") {
        if (args.size() != 1)
            return usage(" N");
        // The range matches the link: in Auto mode BoardEngine takes bytes from 0x80 up as
        // addresses. A clash with another board cannot be seen from here; BoardBus::executeOn()
        // undoes it.
        const auto address = whole(verb, "N", args[0], 128, 255, error);
        if (!address)
            return error;
        m_engine.session().setAddress(static_cast<std::uint8_t>(*address));
        return "ok address " + std::to_string(*address);
    }
    if (verb == "latency") {
        if (args.size() != 1)
            return usage(" MS");
        const auto ms = whole(verb, "MS", args[0], 0, 10000, error);
        if (!ms)
            return error;
        m_controls.latency = std::chrono::milliseconds(*ms);
        return "ok latency " + std::to_string(*ms);
    }
    if (verb == "baud") {
        if (args.size() != 1)
            return usage(" auto|RATE");
        if (args[0] == "auto") {
            // Zero stands for no override. A typed rate cannot mean this by accident, because the
            // smallest one accepted is 50.
            m_controls.baudOverride = 0;
            return "ok baud auto";
        }
        // Any whole number in the range passes, also one without a termios code, such as 250000.
        const auto rate = whole(verb, "RATE", args[0], 50, 4000000, error);
        if (!rate)
            return error;
        m_controls.baudOverride = static_cast<int>(*rate);
        return "ok baud " + std::to_string(*rate);
    }
    if (verb == "noise") {
        if (args.size() != 1)
            return usage(" N");
        const auto count = whole(verb, "N", args[0], 1, 4096, error);
        if (!count)
            return error;
        // The distribution is over int because the standard does not allow it for byte types; the
        // values still fit the cast below.
        std::uniform_int_distribution<int> byteValue(0, 255);
        for (long long i = 0; i < *count; ++i)
            m_controls.noiseOnce.push_back(static_cast<std::uint8_t>(byteValue(m_controls.random)));
        return "ok noise " + std::to_string(*count);
    }
    if (verb == "noise-bytes") {
        if (args.empty())
            return usage(" HH [HH ...]");
        // Bytes are collected here first, so "noise-bytes 41 G1" queues nothing rather than its
        // good first byte.
        std::vector<std::uint8_t> bytes;
        for (const std::string& arg : args) {
            std::uint8_t byte = 0;
            if (!parseHexByte(arg, byte))
                return refuse(verb, "each byte must be 1 or 2 hex digits" + notThis(arg));
            bytes.push_back(byte);
        }
        m_controls.noiseOnce.insert(m_controls.noiseOnce.end(), bytes.begin(), bytes.end());
        return "ok noise-bytes " + hex(bytes);
    }
    if (verb == "noise-rate") {
        if (args.size() != 1)
            return usage(" BYTES_PER_SECOND");
        double rate = 0.0;
        // Off is the exact text "0", which goes around the lower limit; other texts must be at
        // least kMinNoiseRate.
        if (args[0] != "0") {
            const auto parsed = real(verb, "BYTES_PER_SECOND (or 0)", args[0], kMinNoiseRate, kMaxNoiseRate, error);
            if (!parsed)
                return error;
            rate = *parsed;
        }
        m_controls.noiseRate = rate;
        return "ok noise-rate " + shortest(rate);
    }
    if (verb == "drop-reply") {
        if (!args.empty())
            return usage("");
        // The engine holds one flag until an answer that is not empty comes along, so asking twice
        // before then still drops one reply.
        m_engine.dropNextReply();
        return "ok drop-reply";
    }
    if (verb == "hangup") {
        if (args.size() > 1)
            return usage(" [MS]");
        std::optional<long long> after;
        // Without an argument the right side is not run and after stays empty, which means a
        // hang-up with no delay given for reopening.
        if (!args.empty() && !(after = whole(verb, "MS", args[0], 0, 3600000, error)))
            return error;
        // Cleared first, so that a plain "hangup" does not inherit the delay of an earlier "hangup
        // 500".
        m_controls.reopenAfter.reset();
        if (after)
            m_controls.reopenAfter = std::chrono::milliseconds(*after);
        m_controls.hangupRequested = true;
        return after ? "ok hangup " + std::to_string(*after) : "ok hangup";
    }
    if (verb == "reopen") {
        if (!args.empty())
            return usage("");
        m_controls.reopenRequested = true;
        return "ok reopen";
    }
    return lineCommand(verb, args, now);
}

std::string ControlInterpreter::lineCommand(const std::string& verb, const std::vector<std::string>& args,
                                            SimTime now) {
    struct Verb {
        const char* name;
        const char* arguments; // after CH
        std::size_t count;     // arguments after CH
    };
    // Each name here has its own branch below except rom, which is what remains at the end. A name
    // added without a branch would be handled as rom.
    static constexpr Verb kLineVerbs[] = {
        {"present", " 0|1", 1},       {"powercycle", "", 0},
        {"temp", " CELSIUS", 1},      {"drift", " LOW HIGH SECONDS", 3},
        {"alarm", " on|off|auto", 1}, {"eeprom", " TH TL", 2},
        {"scratchpad", " TH TL", 2},  {"rom", " SERIAL", 1},
        {"contact", " good|bad", 1},  {"family", " CODE", 1},
    };
    const Verb* known = nullptr;
    for (const Verb& candidate : kLineVerbs)
        if (verb == candidate.name)
            known = &candidate;
    if (!known)
        return "error unknown command '" + printable(verb, 32) + "' (" + kUsage + ")";
    // The extra one is the channel: "temp 0 21.5" has two arguments for a count of 1. From here on
    // args[1] up to args[count] exist, so the branches index them without checks.
    if (args.size() != known->count + 1)
        return "error usage: " + verb + " CH" + known->arguments;

    std::string error;
    const auto channel = whole(verb, "CH", args[0], 0, 1, error);
    if (!channel)
        return error;
    OneWireLine& line = m_engine.firmware().line(static_cast<int>(*channel));
    Ds18s20& sensor = line.sensor();
    const std::string done = "ok " + verb + " " + std::to_string(*channel);

    if (verb == "present") {
        const auto present = whole(verb, "the setting", args[1], 0, 1, error);
        if (!present)
            return error;
        line.setPresent(*present != 0, now);
        return done + " " + std::to_string(*present);
    }
    if (verb == "powercycle") {
        sensor.powerUp(now);
        // Presence is set again to its current value with the new time, so a sensor that was
        // absent stays absent after the power cycle.
        line.setPresent(line.present(), now);
        return done;
    }
    if (verb == "temp") {
        const auto celsius = real(verb, "CELSIUS", args[1], kMinCelsius, kMaxCelsius, error);
        if (!celsius)
            return error;
        sensor.setSource(TemperatureSource::fixed(*celsius), now);
        return done + " " + shortest(*celsius);
    }
    if (verb == "drift") {
        const auto low = real(verb, "LOW", args[1], kMinCelsius, kMaxCelsius, error);
        // LOW becomes the smallest HIGH allowed, so the range cannot be reversed: "drift 0 30 20
        // 60" is refused with a range of 30 to 125. Equal ends pass.
        const auto high = low ? real(verb, "HIGH", args[2], *low, kMaxCelsius, error) : std::nullopt;
        const auto seconds =
            high ? real(verb, "SECONDS", args[3], kMinDriftSeconds, kMaxDriftSeconds, error) : std::nullopt;
        // Each value is read only if the one before it passed, so testing the last covers all
        // three, and error names the first bad one.
        if (!seconds)
            return error;
        // Rounded to the nearest millisecond, not cut: 1.2346 s becomes 1235 ms. The answer still
        // echoes the seconds as read.
        const std::chrono::milliseconds period{std::llround(*seconds * 1000.0)};
        sensor.setSource(TemperatureSource::drift(*low, *high, period), now);
        return done + " " + shortest(*low) + " " + shortest(*high) + " " + shortest(*seconds);
    }
    if (verb == "alarm") {
        // There are three states: on and off force the alarm, while auto removes the override.
        // status() shows the same words as alarm.mode.
        if (args[1] == "on")
            sensor.setAlarmOverride(true);
        else if (args[1] == "off")
            sensor.setAlarmOverride(false);
        else if (args[1] == "auto")
            sensor.setAlarmOverride(std::nullopt);
        else
            return refuse(verb, "the state must be on, off or auto" + notThis(args[1]));
        return done + " " + args[1];
    }
    if (verb == "contact") {
        if (args[1] != "good" && args[1] != "bad")
            return refuse(verb, "the contact must be good or bad" + notThis(args[1]));
        // Any word but "bad" would count as good here, which is why both words are checked above.
        line.setBadContact(args[1] == "bad");
        return done + " " + args[1];
    }
    if (verb == "eeprom" || verb == "scratchpad") {
        // The range is that of a signed byte, so the casts below keep the value. Both verbs share
        // this parsing and differ only in the setter they call.
        const auto th = whole(verb, "TH", args[1], -128, 127, error);
        const auto tl = th ? whole(verb, "TL", args[2], -128, 127, error) : std::nullopt;
        if (!tl)
            return error;
        if (verb == "eeprom")
            sensor.setEeprom(static_cast<std::int8_t>(*th), static_cast<std::int8_t>(*tl), now);
        else
            sensor.setThresholds(static_cast<std::int8_t>(*th), static_cast<std::int8_t>(*tl), now);
        return done + " " + std::to_string(*th) + " " + std::to_string(*tl);
    }
    if (verb == "family") {
        std::uint8_t code = 0;
        // The length is tested here because parseHexByte() would also take a single digit.
        if (args[1].size() != 2 || !parseHexByte(args[1], code) || code == 0)
            return refuse(verb, "CODE must be 2 hex digits, not 00 (10 DS18S20, 28 DS18B20, 22 DS1822, 3b DS1825)" +
                                    notThis(args[1]));
        sensor.setFamily(code, now);
        // The ROM code is read back after the change, so the answer shows what the sensor now
        // holds, not what was typed.
        return done + " " + hex(sensor.romCode());
    }
    // rom
    Ds18s20::Serial serial{};
    // The length test comes first in the condition: substr() throws when it starts past the end of
    // a short text. Byte i uses digits 2i and 2i+1, so the last byte, i = 5, uses digits 10 and
    // 11. The sensor is set only after all six have passed.
    for (std::size_t i = 0; i < serial.size(); ++i)
        if (args[1].size() != 12 || !parseHexByte(std::string_view(args[1]).substr(2 * i, 2), serial[i]))
            return refuse(verb, "SERIAL must be 12 hex digits (bytes 1..6)" + notThis(args[1]));
    sensor.setSerial(serial);
    return done + " " + hex(sensor.romCode());
}

std::string ControlInterpreter::status(SimTime now) {
    Firmware& firmware = m_engine.firmware();
    std::string text;
    text.reserve(1024); // the whole line in one allocation: the fuzzer reads it around every command
    // The views may point at temporary strings, which live until the call ends; that is enough
    // because the text is copied at once.
    const auto field = [&text](std::string_view prefix, std::string_view key, std::string_view value) {
        text += prefix;
        text += key;
        text += '=';
        text += value;
    };
    field("", "k", std::to_string(firmware.checkReply()));
    field(" ", "release", std::to_string(firmware.releaseMajor()) + "." + std::to_string(firmware.releaseMinor()));
    field(" ", "address", std::to_string(m_engine.session().address()));
    field(" ", "silent", m_engine.silent() ? "1" : "0");
    field(" ", "latency", std::to_string(m_controls.latency.count()));
    // This is lineBaud, not the baudOverride that the baud command sets, so the two can differ.
    field(" ", "baud", std::to_string(m_controls.lineBaud));
    field(" ", "open", m_controls.portOpen ? "1" : "0");
    // The path is escaped but not cut, as the limit is its own length. An empty one becomes "-",
    // so the field still has a value, and blanks inside it cannot split the line.
    field(" ", "port",
          m_controls.portPath.empty() ? std::string("-") : printable(m_controls.portPath, m_controls.portPath.size()));
    field(" ", "rx", std::to_string(m_controls.received));
    field(" ", "tx", std::to_string(m_controls.sent));
    field(" ", "collisions", std::to_string(m_controls.collisions));
    field(" ", "work.us", std::to_string(m_controls.work.count()));
    field(" ", "checks", std::to_string(firmware.checks()));
    for (int channel = 0; channel < 2; ++channel) {
        OneWireLine& line = firmware.line(channel);
        Ds18s20& sensor = line.sensor();
        // Taken once, so that reading, scratchpad, th and tl below all come from the same bytes.
        const Ds18s20::Scratchpad pad = sensor.scratchpad(now);
        const std::string_view prefix = channel == 0 ? " ch0." : " ch1.";
        // Low byte first, as a signed 16-bit count of half degrees: 0x32 0x00 is 50, shown as
        // 25.00, and 0xCE 0xFF is -50, shown as -25.00. Without the cast the second would be
        // 65486.
        const auto raw = static_cast<std::int16_t>(pad[0] | (pad[1] << 8));
        const std::optional<bool> forced = sensor.alarmOverride();
        field(prefix, "present", line.present() ? "1" : "0");
        field(prefix, "rom", hex(sensor.romCode()));
        // This asks the sensor for its temperature at now, while reading is decoded from the
        // scratchpad bytes, so the two can differ.
        field(prefix, "temp", decimal(sensor.temperatureNow(now)));
        field(prefix, "reading", decimal(raw / 2.0));
        field(prefix, "scratchpad", hex(pad));
        // The byte is signed: 0xF6 must show as -10, not 246.
        field(prefix, "th", std::to_string(static_cast<std::int8_t>(pad[2])));
        field(prefix, "tl", std::to_string(static_cast<std::int8_t>(pad[3])));
        field(prefix, "eeprom.th", std::to_string(sensor.eepromTh(now)));
        field(prefix, "eeprom.tl", std::to_string(sensor.eepromTl(now)));
        field(prefix, "alarm", sensor.alarm(now) ? "1" : "0");
        // The outer test is whether an override exists, the inner one its value: a forced off is
        // set but false, and must not show as auto.
        field(prefix, "alarm.mode", forced ? (*forced ? "on" : "off") : "auto");
        field(prefix, "busy", sensor.busy(now) ? "1" : "0");
        field(prefix, "contact", line.badContact() ? "bad" : "good");
        field(prefix, "eeprom.copies", std::to_string(sensor.eepromCopies(now)));
    }
    return text;
}

} // namespace es1wr
