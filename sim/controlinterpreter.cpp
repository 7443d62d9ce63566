// Control commands that set up scenarios: presence, temperatures, thresholds, alarm, noise, silence, hang-ups.
#include "sim/controlinterpreter.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace es1wr {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> result;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

bool parseInt(const std::string& text, long long min, long long max, long long& value) {
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    const auto [end, error] = std::from_chars(first, last, value, base);
    return error == std::errc{} && end == last && value >= min && value <= max;
}

bool parseDouble(const std::string& text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool parseHexByte(const std::string& text, std::uint8_t& value) {
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || text.size() > 2)
        return false;
    value = static_cast<std::uint8_t>(parsed);
    return true;
}

std::string hex(const auto& bytes) {
    std::string text;
    char buffer[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        text += buffer;
    }
    return text;
}

std::string decimal(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

const char* kUsage = "commands: status, present, temp, drift, alarm, scratchpad, eeprom, powercycle, rom, silent, k, "
                     "release, address, latency, baud, noise, noise-bytes, noise-rate, drop-reply, hangup, reopen, "
                     "quit";

} // namespace

std::string ControlInterpreter::execute(std::string_view line, SimTime now) {
    const std::vector<std::string> parts = words(line);
    if (parts.empty())
        return "error empty command";
    const std::string& verb = parts[0];
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    long long value = 0;

    if (verb == "status" && args.empty())
        return "ok " + status(now);
    if (verb == "help")
        return std::string("ok ") + kUsage;
    if (verb == "quit" && args.empty()) {
        m_controls.quitRequested = true;
        return "ok quit";
    }
    if (verb == "silent" && args.size() == 1 && parseInt(args[0], 0, 1, value)) {
        m_engine.setSilent(value != 0);
        return "ok silent " + args[0];
    }
    if (verb == "k" && args.size() == 1 && parseInt(args[0], 0, 255, value)) {
        m_engine.firmware().setCheckReply(static_cast<std::uint8_t>(value));
        return "ok k " + std::to_string(value);
    }
    if (verb == "release" && args.size() == 1) {
        const std::size_t dot = args[0].find('.');
        long long major = 0;
        long long minor = 0;
        if (dot != std::string::npos && parseInt(args[0].substr(0, dot), 0, 255, major) &&
            parseInt(args[0].substr(dot + 1), 0, 255, minor)) {
            m_engine.firmware().setRelease(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor));
            return "ok release " + args[0];
        }
        return "error usage: release MAJOR.MINOR";
    }
    if (verb == "address" && args.size() == 1 && parseInt(args[0], 128, 255, value)) {
        m_engine.session().setAddress(static_cast<std::uint8_t>(value));
        return "ok address " + std::to_string(value);
    }
    if (verb == "latency" && args.size() == 1 && parseInt(args[0], 0, 10000, value)) {
        m_controls.latency = std::chrono::milliseconds(value);
        return "ok latency " + std::to_string(value);
    }
    if (verb == "baud" && args.size() == 1) {
        if (args[0] == "auto") {
            m_controls.baudOverride = 0;
            return "ok baud auto";
        }
        if (parseInt(args[0], 50, 4000000, value)) {
            m_controls.baudOverride = static_cast<int>(value);
            return "ok baud " + std::to_string(value);
        }
        return "error usage: baud auto|RATE";
    }
    if (verb == "noise" && args.size() == 1 && parseInt(args[0], 1, 4096, value)) {
        std::uniform_int_distribution<int> byteValue(0, 255);
        for (long long i = 0; i < value; ++i)
            m_controls.noiseOnce.push_back(static_cast<std::uint8_t>(byteValue(m_controls.random)));
        return "ok noise " + std::to_string(value);
    }
    if (verb == "noise-bytes" && !args.empty()) {
        std::vector<std::uint8_t> bytes;
        for (const std::string& arg : args) {
            std::uint8_t byte = 0;
            if (!parseHexByte(arg, byte))
                return "error usage: noise-bytes HH [HH ...]";
            bytes.push_back(byte);
        }
        m_controls.noiseOnce.insert(m_controls.noiseOnce.end(), bytes.begin(), bytes.end());
        return "ok noise-bytes " + hex(bytes);
    }
    if (verb == "noise-rate" && args.size() == 1) {
        double rate = 0.0;
        if (parseDouble(args[0], rate) && rate >= 0.0 && rate <= 1000.0) {
            m_controls.noiseRate = rate;
            return "ok noise-rate " + args[0];
        }
        return "error usage: noise-rate BYTES_PER_SECOND";
    }
    if (verb == "drop-reply" && args.empty()) {
        m_engine.dropNextReply();
        return "ok drop-reply";
    }
    if (verb == "hangup" && args.size() <= 1) {
        if (args.empty()) {
            m_controls.reopenAfter.reset();
        } else if (parseInt(args[0], 0, 3600000, value)) {
            m_controls.reopenAfter = std::chrono::milliseconds(value);
        } else {
            return "error usage: hangup [MS]";
        }
        m_controls.hangupRequested = true;
        return args.empty() ? "ok hangup" : "ok hangup " + args[0];
    }
    if (verb == "reopen" && args.empty()) {
        m_controls.reopenRequested = true;
        return "ok reopen";
    }
    return lineCommand(verb, args, now);
}

std::string ControlInterpreter::lineCommand(const std::string& verb, const std::vector<std::string>& args,
                                            SimTime now) {
    static const char* const kLineVerbs[] = {"present", "temp",       "drift", "alarm",
                                             "eeprom",  "scratchpad", "rom",   "powercycle"};
    bool known = false;
    for (const char* name : kLineVerbs)
        known = known || verb == name;
    if (!known)
        return "error unknown command '" + verb + "' (" + kUsage + ")";

    long long channel = 0;
    if (args.empty() || !parseInt(args[0], 0, 1, channel))
        return "error " + verb + ": channel must be 0 or 1";
    OneWireLine& line = m_engine.firmware().line(static_cast<int>(channel));
    Ds18s20& sensor = line.sensor();
    const std::string done = "ok " + verb + " " + args[0];
    long long value = 0;

    if (verb == "present" && args.size() == 2 && parseInt(args[1], 0, 1, value)) {
        line.setPresent(value != 0, now);
        return done + " " + args[1];
    }
    if (verb == "powercycle" && args.size() == 1) {
        sensor.powerUp(now);
        line.setPresent(line.present(), now);
        return done;
    }
    if (verb == "temp" && args.size() == 2) {
        double celsius = 0.0;
        if (parseDouble(args[1], celsius) && celsius >= -55.0 && celsius <= 125.0) {
            sensor.setSource(TemperatureSource::fixed(celsius), now);
            return done + " " + args[1];
        }
        return "error usage: temp CH CELSIUS (-55..125)";
    }
    if (verb == "drift" && args.size() == 4) {
        double low = 0.0;
        double high = 0.0;
        double seconds = 0.0;
        if (parseDouble(args[1], low) && parseDouble(args[2], high) && parseDouble(args[3], seconds) && seconds > 0.0 &&
            low >= -55.0 && high <= 125.0 && low <= high) {
            sensor.setSource(TemperatureSource::drift(
                                 low, high, std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0))),
                             now);
            return done + " " + args[1] + " " + args[2] + " " + args[3];
        }
        return "error usage: drift CH LOW HIGH PERIOD_SECONDS";
    }
    if (verb == "alarm" && args.size() == 2) {
        if (args[1] == "on")
            sensor.setAlarmOverride(true);
        else if (args[1] == "off")
            sensor.setAlarmOverride(false);
        else if (args[1] == "auto")
            sensor.setAlarmOverride(std::nullopt);
        else
            return "error usage: alarm CH on|off|auto";
        return done + " " + args[1];
    }
    if ((verb == "eeprom" || verb == "scratchpad") && args.size() == 3) {
        long long th = 0;
        long long tl = 0;
        if (!parseInt(args[1], -128, 127, th) || !parseInt(args[2], -128, 127, tl))
            return "error usage: " + verb + " CH TH TL (-128..127)";
        if (verb == "eeprom")
            sensor.setEeprom(static_cast<std::int8_t>(th), static_cast<std::int8_t>(tl), now);
        else
            sensor.setThresholds(static_cast<std::int8_t>(th), static_cast<std::int8_t>(tl), now);
        return done + " " + args[1] + " " + args[2];
    }
    if (verb == "rom" && args.size() == 2 && args[1].size() == 12) {
        Ds18s20::Serial serial{};
        for (std::size_t i = 0; i < serial.size(); ++i)
            if (!parseHexByte(args[1].substr(2 * i, 2), serial[i]))
                return "error usage: rom CH SERIAL (12 hex digits, bytes 1..6)";
        sensor.setSerial(serial);
        return done + " " + hex(sensor.romCode());
    }
    return "error bad arguments to " + verb;
}

std::string ControlInterpreter::status(SimTime now) {
    Firmware& firmware = m_engine.firmware();
    std::string text =
        "k=" + std::to_string(firmware.checkReply()) + " release=" + std::to_string(firmware.releaseMajor()) + "." +
        std::to_string(firmware.releaseMinor()) + " address=" + std::to_string(m_engine.session().address()) +
        " silent=" + (m_engine.silent() ? "1" : "0") + " latency=" + std::to_string(m_controls.latency.count()) +
        " baud=" + std::to_string(m_controls.lineBaud) + " open=" + (m_controls.portOpen ? "1" : "0") +
        " port=" + (m_controls.portPath.empty() ? "-" : m_controls.portPath);
    for (int channel = 0; channel < 2; ++channel) {
        OneWireLine& line = firmware.line(channel);
        Ds18s20& sensor = line.sensor();
        const Ds18s20::Scratchpad pad = sensor.scratchpad(now);
        const std::string prefix = " ch" + std::to_string(channel) + ".";
        const auto raw = static_cast<std::int16_t>(pad[0] | (pad[1] << 8));
        const std::optional<bool> forced = sensor.alarmOverride();
        text += prefix + "present=" + (line.present() ? "1" : "0");
        text += prefix + "rom=" + hex(sensor.romCode());
        text += prefix + "temp=" + decimal(sensor.temperatureNow(now));
        text += prefix + "reading=" + decimal(raw / 2.0);
        text += prefix + "scratchpad=" + hex(pad);
        text += prefix + "th=" + std::to_string(static_cast<std::int8_t>(pad[2]));
        text += prefix + "tl=" + std::to_string(static_cast<std::int8_t>(pad[3]));
        text += prefix + "eeprom.th=" + std::to_string(sensor.eepromTh(now));
        text += prefix + "eeprom.tl=" + std::to_string(sensor.eepromTl(now));
        text += prefix + "alarm=" + (sensor.alarm(now) ? "1" : "0");
        text += prefix + "alarm.mode=" + (forced ? (*forced ? "on" : "off") : "auto");
        text += prefix + "busy=" + (sensor.busy(now) ? "1" : "0");
    }
    return text;
}

} // namespace es1wr
