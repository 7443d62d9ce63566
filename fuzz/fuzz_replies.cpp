// Fuzzes the program's reply handling: whole poll cycles against a board that answers with fuzzer-chosen bytes.
#include "fuzzcheck.h"
#include "pollcycle.h"
#include "requestmodel.h"
#include "scriptedlink.h"
#include "thresholdediting.h"
#include "viewfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const QString kMarker = QStringLiteral("#");

uint8_t crc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    }
    return crc;
}

QString padded(const QString& s, int width) {
    return QString(std::max<qsizetype>(0, width - s.size()), u' ') + s;
}

QString romText(const std::array<uint8_t, 8>& rom) {
    QString text;
    for (int k = 7; k >= 0; --k)
        text += padded(QString::number(rom[size_t(k)]), 4);
    return text;
}

QString temperatureText(uint8_t lsb, uint8_t msb) {
    const int raw = int16_t(uint16_t(msb << 8 | lsb));
    const int half = raw < 0 ? -raw : raw;
    return padded(QString(raw < 0 ? "-" : "") + QString::number(half / 2) + (half % 2 ? ".5" : ".0"), 3);
}

QString thresholdText(uint8_t value) {
    return padded(QString::number(int(int8_t(value))), 8);
}

// The scripted line, plus what the transport must have made of it.
class FuzzLink : public ScriptedLink {
public:
    int32_t slave = 128;
    Bytes handedOut; // point to point: every byte LinkGetByte gave, in order
    LinkTransport* transport = nullptr;
    // Point to point: the last query's reply, due in CommBuf until the next request goes out.
    struct Due {
        size_t start;
        int length;
    };
    std::optional<Due> due;
    int lastWanted = 0;
    bool lastAcked = false;

    int32_t LinkGetByte() override {
        const int32_t b = ScriptedLink::LinkGetByte();
        FUZZ_CHECK(b >= -1 && b <= 255);
        if (b >= 0)
            handedOut.push_back(uint8_t(b));
        return b;
    }

    // Every reply arrived whole, so the query took exactly its bytes, in the order the line gave them.
    void checkDue() {
        if (!due)
            return;
        const auto& buf = transport->CommBuf;
        FUZZ_CHECK(buf[0] == due->length && handedOut.size() >= due->start + size_t(due->length));
        for (int i = 0; i < due->length; ++i)
            FUZZ_CHECK(buf[size_t(i) + 1] == handedOut[due->start + size_t(i)]);
        due.reset();
    }

    void LinkExchange(int32_t toSlave, uint8_t* buf) override {
        FUZZ_CHECK(toSlave == slave);
        const int wanted = buf[0];
        const int length = buf[1];
        FUZZ_CHECK(length <= LinkTransport::kCommBufSize - 2);
        if (length > 0) {
            const auto commands = RequestModel::parse(std::span<const uint8_t>(buf + 2, size_t(length)));
            FUZZ_CHECK(commands && !commands->empty() && wanted == 1);
            lastWanted = RequestModel::replyLength(*commands);
        } else if (wanted > 0) {
            // The poll for a reply follows an acknowledged query and asks for exactly its length.
            FUZZ_CHECK(lastAcked && lastWanted > 0 && wanted == lastWanted);
        }
        ScriptedLink::LinkExchange(toSlave, buf);
        if (length > 0)
            lastAcked = buf[0] == 1 && buf[1] == LinkTransport::kAck;
        else if (wanted > 0)
            lastAcked = false;
    }
};

// A sensor as a good board reports it; the input answers by how it differs, so an input that runs out
// still drives the cycle through a present sensor.
constexpr uint8_t kRom[8] = {0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
constexpr uint8_t kScratchpad[8] = {0x31, 0x00, 0x4B, 0x0A, 0xFF, 0xFF, 0x0C, 0x10};

Bytes nibbles(const uint8_t* bytes, size_t size) {
    Bytes n;
    for (size_t i = 0; i < size; ++i)
        n.insert(n.end(), {uint8_t(bytes[i] & 0x0F), uint8_t(bytes[i] >> 4)});
    return n;
}

// A board's answer to one request, made from the input. Control bits 0-1: 0 well formed (a ROM code
// or scratchpad with its CRC-8, flags 0 or 1), 1 nibbles with whatever CRC, 2 and 3 raw bytes.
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
            for (int k = 0; k < 8; ++k)
                data[k] = good[k] ^ in.ConsumeIntegral<uint8_t>();
            data[8] = shape == 0 ? crc8(data, c.letter == 'L' ? 7 : 8) : in.ConsumeIntegral<uint8_t>();
            if (c.letter == 'L')
                data[7] = data[8]; // the ROM code's CRC is its own byte 7
            part = nibbles(data, c.letter == 'L' ? 8 : 9);
        } else if (c.letter == 'K' || c.letter == 'S' || c.letter == 'M') {
            part = {uint8_t(shape == 0 ? 1 : in.ConsumeIntegral<uint8_t>() & 1)};
        } else {
            part = in.ConsumeBytes<uint8_t>(length);
            part.resize(length, 0);
            for (uint8_t& b : part)
                b &= c.letter == 'A' ? 1 : 0x0F;
        }
        reply.insert(reply.end(), part.begin(), part.end());
    }
    return reply;
}

struct PanelBefore {
    int buttonTag;
    QString rom, temperature, th, tl;         // as the panel showed them before the markers
    QString thSeen, tlSeen;                   // what the cycle found in the edits
    std::optional<std::pair<int, int>> write; // typed TH and TL, when the user confirmed numbers
};

bool hasWrite(const std::vector<Bytes>& requests, size_t from, uint8_t channel, std::optional<std::pair<int, int>> v) {
    for (size_t i = from; i < requests.size(); ++i) {
        const Bytes& r = requests[i];
        if (r.size() < 4 || r[0] != '!' || r[1] != 'W' || r[2] != channel || r[3] != 3)
            continue;
        if (!v)
            return true;
        const uint8_t th = uint8_t(v->first), tl = uint8_t(v->second);
        const Bytes expected{'!',
                             'W',
                             channel,
                             3,
                             0x0E,
                             0x04,
                             uint8_t(th & 0x0F),
                             uint8_t(th >> 4),
                             uint8_t(tl & 0x0F),
                             uint8_t(tl >> 4)};
        if (r == expected)
            return true;
    }
    return false;
}

} // namespace

// The system's font configuration keeps a cache for the whole process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_replies";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Point to point, or master-slave (modes 1 and 2 are the same to the transport).
    const int mode = data[0] & 1 ? 1 + (data[0] >> 1 & 1) : 0;
    // Bytes 1-4: what the user types (TH and TL as numbers -300..300, or four raw characters each).
    uint8_t typed[4] = {};
    std::copy_n(data + 1, std::min<size_t>(size - 1, 4), typed);
    const auto number = [](uint8_t lo, uint8_t hi) { return (lo | hi << 8) % 601 - 300; };
    FuzzedDataProvider in(data + std::min<size_t>(size, 5), size - std::min<size_t>(size, 5));

    ViewFixture fixture;
    const MonitorView& view = fixture.view;
    LinkSettings settings;
    settings.SelMode = mode;
    FuzzLink link;
    PollCycle cycle(link, settings, view);
    link.transport = &cycle.transport();
    const int name = in.ConsumeIntegralInRange(0, 127);
    view.NameSel->setCurrentIndex(name);
    link.slave = 128 + name;

    link.respond([&](const Bytes& request) -> std::optional<Bytes> {
        if (mode == 0)
            link.checkDue();
        // Every request the program sends is well formed.
        const auto commands = RequestModel::parse(request);
        FUZZ_CHECK(commands && !commands->empty());
        const int wanted = RequestModel::replyLength(*commands);
        const uint8_t control = in.ConsumeIntegral<uint8_t>();
        Bytes reply = answer(in, *commands, control);
        if (mode == 0) {
            // Point to point always answers in full (a missing byte costs a real 50 ms); stray bytes may follow.
            if (wanted > 0)
                link.due = FuzzLink::Due{link.handedOut.size(), wanted};
            const Bytes stray = in.ConsumeBytes<uint8_t>((control >> 2) & 3);
            reply.insert(reply.end(), stray.begin(), stray.end());
            return reply;
        }
        // Master-slave: no acknowledgement, a short reply or a whole one. Each acknowledgement costs the
        // transport's real 10 ms wait, so an input that runs out ends the cycle early instead.
        switch ((control >> 2) & 3) {
        case 0:
            return std::nullopt;
        case 2:
            reply.resize(in.ConsumeIntegralInRange<size_t>(0, reply.size()));
            break;
        }
        return reply;
    });
    if (mode == 0)
        link.feed(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 3)));

    // The rest of the first byte plans the run: bits 2-3 the cycles, 4-5 which panels the user edits before a
    // cycle, 6 whether the user confirms, 7 junk typed instead of numbers.
    const int cycles = 1 + (data[0] >> 2 & 3) % 3;
    const bool confirms = data[0] & 0x40;
    const bool typesJunk = data[0] & 0x80;
    for (int n = 0; n < cycles; ++n) {
        std::array<PanelBefore, 2> before;
        for (uint8_t ch = 0; ch < 2; ++ch) {
            const SensorPanel& p = view.panel[ch];
            // The user may open the edits, type, and confirm.
            if (p.TSetBtn->isEnabled() && Tag(p.TSetBtn) == kEditIdle && (data[0] >> (4 + ch) & 1)) {
                TSetBtnClick(p);
                FUZZ_CHECK(Tag(p.TSetBtn) == kEditing && !p.THWn->isReadOnly());
                const int th = number(typed[0], typed[1]);
                const int tl = number(typed[2], typed[3]);
                if (!typesJunk) {
                    p.THWn->setText(QString::number(th));
                    p.TLWn->setText(QString::number(tl));
                    before[ch].write = std::pair{th, tl};
                } else {
                    p.THWn->setText(QString::fromLatin1(reinterpret_cast<const char*>(typed), 2));
                    p.TLWn->setText(QString::fromLatin1(reinterpret_cast<const char*>(typed + 2), 2));
                }
                if (confirms)
                    TSetBtnClick(p);
                else
                    before[ch].write.reset();
            }
            before[ch].buttonTag = Tag(p.TSetBtn);
            before[ch].rom = p.RomCdWn->text();
            before[ch].temperature = p.TempWn->text();
            before[ch].th = p.THWn->text();
            before[ch].tl = p.TLWn->text();
            // Markers show what the cycle wrote; the cycle never reads these texts back.
            p.RomCdWn->setText(kMarker);
            p.TempWn->setText(kMarker);
            if (before[ch].buttonTag == kEditIdle) {
                p.THWn->setText(kMarker);
                p.TLWn->setText(kMarker);
            }
            before[ch].thSeen = p.THWn->text();
            before[ch].tlSeen = p.TLWn->text();
        }
        const size_t requestsBefore = link.requests.size();
        const size_t exchangesBefore = link.exchanges.size();

        cycle.CommTmrTimer();

        FUZZ_CHECK(!cycle.running() && view.CommTmr->isActive());
        if (mode == 0)
            link.checkDue();
        std::vector<Bytes> sent;
        if (mode == 0) {
            sent.assign(link.requests.begin() + ptrdiff_t(requestsBefore), link.requests.end());
        } else {
            for (size_t i = exchangesBefore; i < link.exchanges.size(); ++i)
                sent.push_back(link.exchanges[i].request);
        }
        const QString release = view.FwrLb->text();
        FUZZ_CHECK(release.isEmpty() || (release.size() == 3 && release[1] == u'.'));

        for (uint8_t ch = 0; ch < 2; ++ch) {
            const SensorPanel& p = view.panel[ch];
            const SensorData& d = cycle.sensors()[ch];
            FUZZ_CHECK(Tag(p.TSetBtn) != kWritePending);
            if (before[ch].buttonTag == kWritePending && before[ch].write) {
                const auto [th, tl] = *before[ch].write;
                const bool valid = th >= -128 && th <= 127 && tl >= -128 && tl <= 127;
                FUZZ_CHECK(hasWrite(sent, 0, ch, std::pair{th, tl}) == (valid && d.present));
            }
            if (before[ch].buttonTag == kEditIdle)
                FUZZ_CHECK(!hasWrite(sent, 0, ch, std::nullopt));

            if (!d.present) {
                FUZZ_CHECK(p.RomCdWn->text().isEmpty() && p.TempWn->text().isEmpty());
                FUZZ_CHECK(p.THWn->text().isEmpty() && p.TLWn->text().isEmpty());
                FUZZ_CHECK(Tag(p.AlmImg) == 2 && Tag(p.TSetBtn) == kEditIdle && !p.TSetBtn->isEnabled());
                FUZZ_CHECK(p.THWn->isReadOnly() && p.TLWn->isReadOnly());
                continue;
            }
            const bool shown = p.RomCdWn->text() != kMarker;
            FUZZ_CHECK(shown == (p.TempWn->text() != kMarker));
            if (!shown) {
                FUZZ_CHECK(p.THWn->text() == before[ch].thSeen && p.TLWn->text() == before[ch].tlSeen);
                continue;
            }
            // Only a scratchpad whose CRC holds reaches the panel.
            FUZZ_CHECK(crc8(d.scratchpad.data(), 8) == d.scratchpad[8]);
            FUZZ_CHECK(p.RomCdWn->text() == romText(d.romCode) && p.RomCdWn->text().size() == 32);
            FUZZ_CHECK(p.TempWn->text() == temperatureText(d.scratchpad[0], d.scratchpad[1]));
            FUZZ_CHECK(Tag(p.AlmImg) == (d.alarm ? 1 : 0));
            FUZZ_CHECK(p.TSetBtn->isEnabled());
            if (before[ch].buttonTag == kEditIdle) {
                FUZZ_CHECK(p.THWn->text() == thresholdText(d.scratchpad[2]) && p.THWn->text().size() == 8);
                FUZZ_CHECK(p.TLWn->text() == thresholdText(d.scratchpad[3]) && p.TLWn->text().size() == 8);
            } else {
                // While the user types or a write waits, the edits keep what was typed.
                FUZZ_CHECK(p.THWn->text() == before[ch].thSeen && p.TLWn->text() == before[ch].tlSeen);
            }
        }
        // Texts the cycle did not write go back to what they were, as the next cycle would find them.
        for (uint8_t ch = 0; ch < 2; ++ch) {
            const SensorPanel& p = view.panel[ch];
            if (p.RomCdWn->text() == kMarker) {
                p.RomCdWn->setText(before[ch].rom);
                p.TempWn->setText(before[ch].temperature);
            }
            if (p.THWn->text() == kMarker) {
                p.THWn->setText(before[ch].th);
                p.TLWn->setText(before[ch].tl);
            }
        }
    }
    return 0;
}
