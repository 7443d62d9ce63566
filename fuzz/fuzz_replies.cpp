// Fuzzes the program's reply handling: whole poll cycles of the board monitor over a line whose every answer
// comes from the input, on a virtual clock, so silences and time-outs cost no time.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "link/linkport.h"
#include "link/linktransport.h"
#include "monitor/linemonitor.h"
#include "requestmodel.h"
#include "virtualclock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

using namespace es1wr;

namespace {

using Bytes = std::vector<uint8_t>;
using Buffer = std::array<uint8_t, LinkTransport::kCommBufSize>;

uint8_t crc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = uint8_t((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    return crc;
}

Bytes nibbles(const uint8_t* bytes, size_t size) {
    Bytes n;
    for (size_t i = 0; i < size; ++i)
        n.insert(n.end(), {uint8_t(bytes[i] & 0x0F), uint8_t(bytes[i] >> 4)});
    return n;
}

// Data byte k of a nibble reply in the transfer buffer: low nibble first; the second byte of a pair counts
// only for its low four bits, the first whole.
template <size_t N> std::array<uint8_t, N> decode(const Buffer& buffer) {
    std::array<uint8_t, N> data{};
    for (size_t k = 0; k < N; ++k)
        data[k] = uint8_t(buffer[1 + 2 * k] | buffer[2 + 2 * k] << 4);
    return data;
}

// The requests of the board's command table, byte for byte.
Bytes lineRequest(char letter, uint8_t ch) {
    return {'!', uint8_t(letter), ch};
}
Bytes lineWrite(uint8_t ch, const Bytes& data) {
    Bytes r{'!', 'W', ch, uint8_t(data.size())};
    const Bytes n = nibbles(data.data(), data.size());
    r.insert(r.end(), n.begin(), n.end());
    return r;
}
Bytes readScratchpad(uint8_t ch) {
    Bytes r = lineWrite(ch, {0xBE});
    r.insert(r.end(), {'!', 'R', ch, 9});
    return r;
}
Bytes matchRom(uint8_t ch, const std::array<uint8_t, 8>& rom) {
    Bytes r = lineRequest('M', ch);
    const Bytes n = nibbles(rom.data(), rom.size());
    r.insert(r.end(), n.begin(), n.end());
    return r;
}

// A good sensor; answers differ from it by input bytes, so an input that runs out still finds a sensor.
constexpr uint8_t kRom[8] = {0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
constexpr uint8_t kScratchpad[8] = {0x31, 0x00, 0x4B, 0x0A, 0xFF, 0xFF, 0x0C, 0x10};

// The board's answer to a request, shaped by the control byte's bits 0-1: 0 well formed (a ROM code or
// scratchpad with its CRC-8, flags 0 or 1), 1 nibbles with whatever CRC, 2 and 3 raw bytes.
Bytes answer(FuzzedDataProvider& in, const std::vector<RequestModel::Command>& commands, uint8_t control) {
    const int shape = control & 3;
    Bytes reply;
    for (const RequestModel::Command& c : commands) {
        const size_t length = size_t(c.replyLength);
        Bytes part;
        if (shape >= 2) {
            part = in.ConsumeBytes<uint8_t>(length);
            part.resize(length, 0);
        } else if (c.letter == 'L' || (c.letter == 'R' && length == 18)) {
            uint8_t data[9];
            const uint8_t* good = c.letter == 'L' ? kRom : kScratchpad;
            for (size_t k = 0; k < 8; ++k)
                data[k] = good[k] ^ in.ConsumeIntegral<uint8_t>();
            data[8] = shape == 0 ? crc8(data, c.letter == 'L' ? 7 : 8) : in.ConsumeIntegral<uint8_t>();
            if (c.letter == 'L')
                data[7] = data[8]; // the ROM code's CRC is its own byte 7
            part = nibbles(data, c.letter == 'L' ? 8 : 9);
        } else if (c.letter == 'K' || c.letter == 'S' || c.letter == 'M' || c.letter == 'A') {
            part = {uint8_t(shape == 0 ? 1 : in.ConsumeIntegral<uint8_t>() & 1)};
        } else {
            part = in.ConsumeBytes<uint8_t>(length);
            part.resize(length, 0);
            for (uint8_t& b : part)
                b &= 0x0F;
        }
        reply.insert(reply.end(), part.begin(), part.end());
    }
    return reply;
}

// The line with the board behind it. Keeps every request and the transfer buffer as the transport must hold it
// after each query: point to point from the bytes it handed out, master-slave as the exchange left it.
class FuzzLine : public LinkPort {
public:
    struct Query {
        Bytes request;
        int wanted = 0;
        int got = 0;       // reply bytes the transport took
        bool acked = true; // master-slave: the board acknowledged the request
        Buffer buffer{};
        bool whole() const { return acked && got == wanted; }
    };

    FuzzLine(FuzzedDataProvider& in, const LinkSettings& settings) : m_in(in), m_settings(settings) {
        queries.reserve(64); // three cycles of the longest command table
    }

    std::vector<Query> queries;
    std::vector<LinkSettings> opens;

    // Bytes that arrive before anything is asked.
    void feed(const Bytes& bytes) { m_rx.insert(m_rx.end(), bytes.begin(), bytes.end()); }
    // A cycle ends with a command that wants no reply; nothing read after it tells where it ends.
    void endCycle() {
        if (!m_request.empty())
            closeRequest();
    }

    void LinkOpen(int32_t port, int32_t baud, int32_t mode) override {
        LinkSettings s = m_settings;
        s.port = port;
        s.baud = static_cast<LinkSettings::Baud>(baud);
        s.mode = static_cast<LinkSettings::Mode>(mode);
        opens.push_back(s);
    }

    void LinkExchange(int32_t slave, uint8_t* buf) override {
        FUZZ_CHECK(m_settings.masterSlave() && slave == m_settings.slaveAddress);
        const int wanted = buf[0];
        const int length = buf[1];
        // The board sends what it still holds first, whenever its address comes.
        Bytes out = std::exchange(m_pending, {});
        if (length > 0) {
            FUZZ_CHECK(length <= 127 && wanted == 1);
            Query q;
            q.request.assign(buf + 2, buf + 2 + length);
            const auto commands = RequestModel::parse(q.request);
            FUZZ_CHECK(commands && !commands->empty());
            q.wanted = RequestModel::replyLength(*commands);
            // Bits 2-3: acknowledged with the whole reply pending, not acknowledged, acknowledged with a cut
            // reply, or a wrong byte where the acknowledgement belongs.
            const uint8_t control = m_in.ConsumeIntegral<uint8_t>();
            Bytes reply = answer(m_in, *commands, control);
            switch (control >> 2 & 3) {
            case 1:
                reply.clear();
                break;
            case 2:
                reply.resize(m_in.ConsumeIntegralInRange<size_t>(0, reply.size()));
                [[fallthrough]];
            case 0:
                out.push_back(LinkTransport::kAck);
                break;
            case 3:
                out.push_back(uint8_t(m_in.ConsumeIntegralInRange(7, 255)));
                reply.clear();
                break;
            }
            m_pending = reply;
            queries.push_back(q);
        } else if (wanted > 0) {
            // The poll for a reply follows an acknowledged query and asks for exactly its length.
            FUZZ_CHECK(!queries.empty() && !m_polled && queries.back().acked && wanted == queries.back().wanted);
            m_polled = true;
        }
        const size_t count = std::min(out.size(), size_t(wanted));
        std::copy_n(out.begin(), count, buf + 1);
        buf[0] = uint8_t(count);
        if (length > 0) {
            Query& q = queries.back();
            q.acked = count == 1 && buf[1] == LinkTransport::kAck;
            q.got = 0;
            m_polled = false;
        } else if (wanted > 0) {
            queries.back().got = int(count);
        }
        if (length > 0 || wanted > 0)
            std::copy_n(buf, queries.back().buffer.size(), queries.back().buffer.begin());
    }

    int32_t LinkGetRelease() override { return 11; }
    bool setDevice(int32_t, const QString&) override { return true; } // no device behind the replies

    int32_t LinkGetByte() override {
        FUZZ_CHECK(!m_settings.masterSlave());
        if (!m_request.empty())
            closeRequest();
        if (m_rx.empty())
            return -1;
        const uint8_t b = m_rx.front();
        m_rx.pop_front();
        // The first bytes after a request are its reply; one more is the next query's look for stray bytes.
        if (!queries.empty() && queries.back().got < queries.back().wanted) {
            Query& q = queries.back();
            m_buffer[size_t(++q.got)] = b;
            m_buffer[0] = uint8_t(q.got);
            q.buffer = m_buffer;
        }
        return b;
    }

    void LinkPutByte(int32_t b) override {
        FUZZ_CHECK(!m_settings.masterSlave() && b >= 0 && b <= 255);
        m_request.push_back(uint8_t(b));
    }

    // A request on its way is answered once it is whole, as the board answers: its reply is what the wait sees
    // (the transport waits before its first look while the request is still on the wire). Otherwise nothing more
    // comes unless it is here already: the wait runs the clock to its end.
    void waitReadable(std::chrono::microseconds timeout) override {
        if (!m_request.empty())
            closeRequest();
        if (m_rx.empty())
            VirtualClock::advance(timeout);
    }

private:
    void closeRequest() {
        Query q;
        q.request = std::exchange(m_request, {});
        const auto commands = RequestModel::parse(q.request);
        FUZZ_CHECK(commands && !commands->empty());
        q.wanted = RequestModel::replyLength(*commands);
        q.buffer = m_buffer;
        // Bits 2-3: stray bytes after the reply; 4-5: the reply whole (0, 1), cut (2), or not at all (3);
        // 6: a stray byte ahead of it.
        const uint8_t control = m_in.ConsumeIntegral<uint8_t>();
        Bytes reply = answer(m_in, *commands, control);
        if ((control >> 4 & 3) == 2)
            reply.resize(m_in.ConsumeIntegralInRange<size_t>(0, reply.size()));
        else if ((control >> 4 & 3) == 3)
            reply.clear();
        if (control & 0x40)
            m_rx.push_back(m_in.ConsumeIntegral<uint8_t>());
        m_rx.insert(m_rx.end(), reply.begin(), reply.end());
        const Bytes stray = m_in.ConsumeBytes<uint8_t>(control >> 2 & 3);
        m_rx.insert(m_rx.end(), stray.begin(), stray.end());
        queries.push_back(q);
    }

    FuzzedDataProvider& m_in;
    LinkSettings m_settings;
    std::deque<uint8_t> m_rx; // point to point: what waits on the line
    Bytes m_request;          // point to point: bytes put since the last read
    Buffer m_buffer{};        // point to point: the transfer buffer as the replies left it
    Bytes m_pending;          // master-slave: the reply the board holds
    bool m_polled = false;
};

// What the monitor reported during one cycle.
struct Reports {
    std::vector<BoardStatus> statuses;
    std::vector<SensorReading> readings;
    std::vector<ThresholdResult> results;
    int cycles = 0;
};

// The thermometers that share the DS18S20's pins, by family code: their scratchpad holds a temperature.
bool thermometer(uint8_t family) {
    return family == 0x10 || family == 0x28 || family == 0x22 || family == 0x3B;
}

// Whether a thermometer's register holds a temperature it can measure, -55..+125 °C: half degrees on a DS18S20,
// sixteenths on the others. Any other family's scratchpad is not judged.
bool measurable(uint8_t family, const std::array<uint8_t, 9>& pad) {
    const int raw = int16_t(uint16_t(pad[1] << 8 | pad[0]));
    if (family == 0x10)
        return raw >= -110 && raw <= 250;
    return !thermometer(family) || (raw >= -880 && raw <= 2000);
}

// A present reading against the model's (whose converted says whether the sensor was told to convert before,
// and alarm is the board's answer): a sensor counts as converted only after it was told to; an alarm the board
// reports is shown at once, its absence only once the sensor has converted (before, it is not known yet).
bool sameReading(const SensorReading& r, const SensorReading& e) {
    using Alarm = SensorReading::Alarm;
    // A device that is no thermometer has no alarm the monitor shows.
    const Alarm alarm = !thermometer(e.rom.bytes[0]) ? Alarm::NotRead
                        : e.alarm == Alarm::On       ? Alarm::On
                        : r.converted                ? Alarm::Off
                                                     : Alarm::NotRead;
    return r.channel == e.channel && r.present && e.present && r.rom == e.rom && r.scratchpad == e.scratchpad &&
           (!r.converted || e.converted) && r.alarm == alarm;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_replies";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
    QLoggingCategory::setFilterRules(QStringLiteral("es1wr.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VirtualClock::Scope virtualTime;
    FuzzedDataProvider in(data, size);
    LinkSettings settings;
    settings.mode = static_cast<LinkSettings::Mode>(in.ConsumeIntegralInRange(0, 2));
    settings.baud = static_cast<LinkSettings::Baud>(in.ConsumeIntegralInRange(1, 6));
    settings.port = in.ConsumeIntegralInRange(1, 4);
    settings.slaveAddress = in.ConsumeIntegralInRange(128, 255);
    const int cycles = in.ConsumeIntegralInRange(1, 3);
    const uint8_t plan = in.ConsumeIntegral<uint8_t>(); // threshold requests, two bits a cycle

    FuzzLine line(in, settings);
    LineMonitor monitor(line);
    // The EEPROM copy limit of this input alone: the user's own file is not the fuzzer's to spend, and copies left
    // over from other inputs would refuse writes the model expects.
    static QTemporaryDir copies;
    const QString copyFile = copies.filePath(QStringLiteral("eeprom-copies"));
    QFile::remove(copyFile);
    monitor.setCopyLimit(std::make_shared<CopyLimitStore>(copyFile));
    monitor.setSettings(settings);
    Reports got;
    // Each cycle's result, taken apart in the order the cycle found things.
    struct Sink : CycleSink {
        Reports& got;
        explicit Sink(Reports& g) : got(g) {}
        void cycle(const CycleResult& c) override {
            got.statuses.push_back(c.board);
            for (int channel = 0; channel < 2; ++channel) {
                if (const auto& r = c.readings[size_t(channel)])
                    got.readings.push_back(*r);
                for (const ThresholdResult& t : c.thresholds)
                    if (t.channel == channel)
                        got.results.push_back(t);
            }
            ++got.cycles;
        }
        void thresholdResult(const BoardId&, const ThresholdResult& r) override { got.results.push_back(r); }
    } sink(got);
    monitor.addSink(&sink);
    if (!settings.masterSlave())
        line.feed(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 3)));

    quint64 sequence = 0;
    quint64 modelSequence = 0;
    std::array<quint64, 2> lastSeen{};   // the last reading of each channel, as a user saw it
    std::array<quint64, 2> lastAbsent{}; // the last reading that found no sensor
    using Rom = std::array<uint8_t, 8>;
    // Per channel: the sensor read whole and the first reading of it since it has been there; the request waiting
    // with the sensor it was confirmed on; a write that went out, waiting for the read that shows it.
    struct Seen {
        Rom rom;
        quint64 since;
    };
    struct Pending {
        ThresholdRequest request;
        std::optional<Rom> on;
    };
    struct Awaited {
        Rom rom;
        int th;
        int tl;
        int left;
    };
    std::array<std::optional<Seen>, 2> seen;
    std::array<std::optional<Pending>, 2> pending;
    std::array<std::optional<Awaited>, 2> awaited;
    std::vector<Rom> owed; // sensors whose scratchpad took a write that was not copied
    // The sensor each line was last told to convert: before that a sensor holds its power-on value, no reading.
    std::array<std::optional<std::array<uint8_t, 8>>, 2> converting;
    for (int n = 0; n < cycles; ++n) {
        // The user may confirm thresholds (any the sensor can hold) based on the last reading seen, or on none.
        for (int ch = 0; ch < 2; ++ch) {
            if (!(plan >> (2 * n + ch) & 1))
                continue;
            ThresholdRequest r;
            r.channel = ch;
            r.thresholds.th = in.ConsumeIntegral<int8_t>();
            r.thresholds.tl = in.ConsumeIntegral<int8_t>();
            r.basedOn = in.ConsumeBool() ? lastSeen[size_t(ch)] : 0;
            monitor.requestThresholds(r);
            const auto& sn = seen[size_t(ch)];
            pending[size_t(ch)] = Pending{r, sn && r.basedOn >= sn->since ? std::optional<Rom>(sn->rom) : std::nullopt};
        }
        const size_t first = line.queries.size();
        got = {};
        monitor.runCycle();
        line.endCycle();
        FUZZ_CHECK(got.cycles == 1);
        FUZZ_CHECK(line.opens.size() == 1 && line.opens.front() == settings);

        // The cycle against the command table: K V, then per channel L S R A, a threshold write, M C; each step
        // only as far as the replies before it allow.
        size_t at = first;
        const auto next = [&](const Bytes& request) -> const FuzzLine::Query& {
            FUZZ_CHECK(at < line.queries.size() && line.queries[at].request == request);
            return line.queries[at++];
        };
        Reports expected;
        const FuzzLine::Query& k = next({'K'});
        const bool answering = k.whole() && k.buffer[1] == 1;
        BoardStatus status;
        status.answering = answering;
        if (answering) {
            const FuzzLine::Query& v = next({'V'});
            if (v.whole())
                status.release = FirmwareRelease{v.buffer[1], v.buffer[2]};
        }
        expected.statuses.push_back(status);
        using O = ThresholdResult::Outcome;
        // A reset is answered 1 when a sensor answered it.
        const auto presence = [](const FuzzLine::Query& q) { return q.whole() && q.buffer[1] == 1; };
        for (uint8_t ch = 0; ch < 2; ++ch) {
            SensorReading absent;
            absent.channel = ch;
            std::array<uint8_t, 8> rom{};
            if (answering)
                rom = decode<8>(next(lineRequest('L', ch)).buffer);
            if (!answering || std::all_of(rom.begin(), rom.end(), [](uint8_t b) { return b == 0; })) {
                expected.readings.push_back(absent);
                ++modelSequence;
                converting[ch].reset();
                seen[ch].reset();
                if (awaited[ch])
                    expected.results.push_back({ch, O::NotWritten, {}, awaited[ch]->th, awaited[ch]->tl});
                awaited[ch].reset();
                if (pending[ch])
                    expected.results.push_back({ch, O::Dropped, {}, 0, 0});
                pending[ch].reset();
                continue;
            }
            const bool romWhole = line.queries[at - 1].whole() && crc8(rom.data(), 7) == rom[7];
            const bool step = romWhole && presence(next(lineRequest('S', ch)));
            std::array<uint8_t, 9> pad{};
            bool padWhole = false;
            if (step) {
                const FuzzLine::Query& r = next(readScratchpad(ch));
                pad = decode<9>(r.buffer);
                // A register no thermometer of the family measures is a failed read too.
                padWhole = r.whole() && crc8(pad.data(), 8) == pad[8] && measurable(rom[0], pad);
            }
            bool read = false; // the sensor read whole in this cycle
            if (padWhole) {
                // The alarm reply carries no check: anything but 0 or 1 is noise, and no reading.
                const FuzzLine::Query& a = next(lineRequest('A', ch));
                if (a.whole() && a.buffer[1] <= 1) {
                    SensorReading r;
                    r.channel = ch;
                    r.present = true;
                    r.rom.bytes = rom;
                    r.scratchpad.bytes = pad;
                    // Here: whether the sensor may count as converted, and the board's alarm answer.
                    r.converted = converting[ch] == rom;
                    r.alarm = a.buffer[1] == 1 ? SensorReading::Alarm::On : SensorReading::Alarm::Off;
                    expected.readings.push_back(r);
                    ++modelSequence;
                    read = true;
                    if (!seen[ch] || seen[ch]->rom != rom)
                        seen[ch] = Seen{rom, modelSequence};
                }
            }
            // A write that went out earlier is settled by this read; a new one waits until it is.
            bool waiting = false;
            if (auto& w = awaited[ch]) {
                if (read || --w->left == 0) {
                    const bool shows = read && w->rom == rom && int8_t(pad[2]) == w->th && int8_t(pad[3]) == w->tl;
                    expected.results.push_back({ch, shows ? O::Written : O::NotWritten, {}, w->th, w->tl});
                    w.reset();
                } else {
                    waiting = true;
                }
            }
            if (pending[ch] && !waiting) {
                const Pending p = *std::exchange(pending[ch], std::nullopt);
                const int th = p.request.thresholds.th;
                const int tl = p.request.thresholds.tl;
                ThresholdResult result{ch, O::Dropped, {}, th, tl};
                if (p.request.basedOn < lastAbsent[ch] || !read || p.on != rom) {
                    result.outcome = O::Dropped;
                } else if (!thermometer(rom[0])) {
                    result.outcome = O::Refused; // no thermometer whose thresholds the program writes: no write
                } else if (int8_t(pad[2]) == th && int8_t(pad[3]) == tl &&
                           std::find(owed.begin(), owed.end(), rom) == owed.end()) {
                    result.outcome = O::Unchanged;
                } else {
                    // Each step only when the one before was confirmed: a presence answer, an acknowledgement.
                    result.outcome = O::NotWritten;
                    if (presence(next(lineRequest('S', ch))) &&
                        next(lineWrite(ch, {0x4E, uint8_t(th), uint8_t(tl)})).acked) {
                        if (std::find(owed.begin(), owed.end(), rom) == owed.end())
                            owed.push_back(rom);
                        if (presence(next(lineRequest('S', ch))) && next(lineWrite(ch, {0x48})).acked) {
                            std::erase(owed, rom);
                            awaited[ch] = Awaited{rom, th, tl, LineMonitor::kConfirmCycles};
                        }
                    }
                }
                if (!awaited[ch] || result.outcome != O::NotWritten)
                    expected.results.push_back(result);
            }
            next(matchRom(ch, rom));
            next(lineWrite(ch, {0x44}));
            if (romWhole)
                converting[ch] = rom;
        }
        FUZZ_CHECK(at == line.queries.size());

        // What the monitor reported is what the line gave, and nothing else.
        FUZZ_CHECK(got.statuses.size() == 1 && got.statuses[0].answering == expected.statuses[0].answering &&
                   got.statuses[0].release == expected.statuses[0].release);
        FUZZ_CHECK(got.readings.size() == expected.readings.size());
        for (size_t i = 0; i < got.readings.size(); ++i) {
            const SensorReading& r = got.readings[i];
            const SensorReading& e = expected.readings[i];
            FUZZ_CHECK(r.sequence == ++sequence && r.link == settings);
            FUZZ_CHECK(r.present ? sameReading(r, e) : !e.present && r.channel == e.channel);
            // A reading shown is a sensor's whole ROM code and scratchpad, each with its CRC-8.
            if (r.present)
                FUZZ_CHECK(crc8(r.rom.bytes.data(), 7) == r.rom.bytes[7] &&
                           crc8(r.scratchpad.bytes.data(), 8) == r.scratchpad.bytes[8]);
            lastSeen[size_t(r.channel)] = r.sequence;
            if (!r.present)
                lastAbsent[size_t(r.channel)] = r.sequence;
        }
        FUZZ_CHECK(got.results.size() == expected.results.size());
        for (size_t i = 0; i < got.results.size(); ++i) {
            const ThresholdResult& r = got.results[i];
            const ThresholdResult& e = expected.results[i];
            FUZZ_CHECK(r.channel == e.channel && r.outcome == e.outcome);
            FUZZ_CHECK(
                (r.outcome != ThresholdResult::Outcome::Written && r.outcome != ThresholdResult::Outcome::Unchanged) ||
                (r.th == e.th && r.tl == e.tl));
            FUZZ_CHECK(r.outcome == ThresholdResult::Outcome::Written || !r.reason.isEmpty());
        }
    }
    return 0;
}
