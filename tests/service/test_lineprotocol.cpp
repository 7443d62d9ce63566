// The local socket's lines: every message survives the wire unchanged, the wire format is fixed, and a hostile line
// gets its error code instead of a message.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensornames.h"
#include "service/lineprotocol.h"

#include <QTest>

#include <limits>
#include <vector>

using namespace es1wr;

namespace {

// The 250 ms are there because the wire writes milliseconds, and a lost fraction has to show up as
// a difference.
const QDateTime kTime = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
// The bytes stand in the order in which the wire writes them as hex, family code first:
// 10a23b5201080099.
const RomCode kDs18s20{{0x10, 0xa2, 0x3b, 0x52, 0x01, 0x08, 0x00, 0x99}};
const RomCode kDs18b20{{0x28, 0xff, 0x4c, 0x3d, 0x61, 0x16, 0x04, 0x5a}};

// Port, rate and mode stay fixed, so two links from here differ in their address alone.
LinkSettings busLink(int32_t address) {
    return LinkSettings{2, LinkSettings::Baud::Rate9600, LinkSettings::Mode::MasterSlaveRts, address};
}

SensorReading reading(int channel, const RomCode& rom, std::array<uint8_t, 9> scratchpad, const LinkSettings& link) {
    SensorReading r;
    r.channel = channel;
    r.present = true;
    r.rom = rom;
    // Mixes letters outside ASCII, quotes, a newline and a backslash. The newline matters most:
    // written raw, it would split the message into two lines.
    r.name = QStringLiteral("Fr\u00fchbeet \"s\u00fcd\"\n\\");
    r.scratchpad.bytes = scratchpad;
    r.alarm = SensorReading::Alarm::On;
    r.time = kTime;
    r.link = link;
    // At 2^60 neighbouring doubles are 256 apart, so a number that passed through a double would
    // come back without the 3.
    r.sequence = (uint64_t{1} << 60) + 3; // beyond a double's exact whole numbers
    return r;
}

// A board on a bus that answered: a DS18S20 in alarm, a DS18B20 at 12 bits, and a threshold write of each outcome.
CycleResult answeringCycle() {
    CycleResult c;
    c.link = busLink(130);
    c.id = BoardId::of(c.link, QStringLiteral("/dev/ttyUSB0"));
    c.boardName = QStringLiteral("Greenhouse");
    // The board's time is 40 ms before that of the readings, 12:00:00.210 against .250, so mixing
    // up the two fields cannot go unnoticed.
    c.board = BoardStatus{true, FirmwareRelease{2, 1}, kTime.addMSecs(-40), c.link};
    c.readings[0] = reading(0, kDs18s20, {0x33, 0x00, 0x4b, 0x46, 0xff, 0xff, 0x0c, 0x10, 0x87}, c.link);
    c.readings[1] = reading(1, kDs18b20, {0x91, 0x01, 0x4b, 0x46, 0x7f, 0xff, 0x0f, 0x10, 0x2c}, c.link);
    // Gives the second reading other values than the first for the alarm, the conversion flag and
    // the name, so that a decoder filling in a fixed value for one of them would be caught.
    c.readings[1]->alarm = SensorReading::Alarm::NotRead;
    c.readings[1]->converted = false;
    c.readings[1]->name.clear();
    using O = ThresholdResult::Outcome;
    // The order matters: roundTrip() picks the entries at index 2 and 4, and largestReplyFits()
    // keeps the first two. The refused entry carries a TH of 200, so a result must travel with the
    // number that was asked for, even though a set request with such a number is rejected.
    c.thresholds = {{0, O::Written, {}, 30, -5},
                    {0, O::Refused, QStringLiteral("TH 200 is outside -128\u2026127: nothing written"), 200, 0},
                    {1, O::Dropped, QStringLiteral("the sensor changed"), 1, 2},
                    {1, O::Unchanged, QStringLiteral("held already"), 75, 70},
                    {0, O::NotWritten, QStringLiteral("read back 74"), -128, 127}};
    c.microseconds = 123456;
    c.linkStatus = LinkStatus{LinkStatus::Code::Up,
                              2,
                              QStringLiteral("/dev/ttyUSB0"),
                              0,
                              QString(),
                              LinkStatus::LowLatency::On,
                              LinkStatus::Direction::RtsFromLibrary,
                              QStringLiteral("low latency on"),
                              LinkStatus::DeviceSource::Environment};
    return c;
}

// A point-to-point board that did not answer: both lines hold no sensor the program can see.
CycleResult silentCycle() {
    // Link and id come from the default settings here, so this cycle also covers a board without a
    // bus address.
    CycleResult c;
    c.id = BoardId::of(c.link);
    c.board.time = kTime;
    c.board.link = c.link;
    // An absent sensor is still a reading, with its channel and link filled in. That is different
    // from an empty optional, which failedCycle() uses and the wire writes as null.
    for (int channel = 0; channel < 2; ++channel) {
        SensorReading absent;
        absent.channel = channel;
        absent.link = c.link;
        c.readings[static_cast<size_t>(channel)] = absent;
    }
    c.linkStatus = LinkStatus{LinkStatus::Code::HungUp,           1,
                              QStringLiteral("/dev/ttyS0"),       5,
                              QStringLiteral("hung up"),          LinkStatus::LowLatency::Unknown,
                              LinkStatus::Direction::NotSwitched, QString(),
                              LinkStatus::DeviceSource::Default};
    return c;
}

// Reads that failed, one of them on settings other than the cycle's, and a release the board did not give.
CycleResult failedCycle() {
    // Starts from the full cycle and takes parts away, so whatever is not touched here still has
    // the values from answeringCycle().
    CycleResult c = answeringCycle();
    c.board.release.reset();
    // The cycle itself stays at address 130 while its board status and first reading say 131. A
    // decoder that copied the cycle's link into them would fail the comparison.
    c.board.link = busLink(131);
    c.readings[0]->link = busLink(131);
    // An invalid time goes over the wire as null and has to come back invalid.
    c.readings[0]->time = QDateTime();
    c.readings[1].reset();
    // Channel 0 has both a reading and a failure, channel 1 a failure alone: neither field may be
    // derived from the other.
    c.failures = {ReadFailure::Impossible, ReadFailure::BadCrc};
    c.thresholds.clear();
    return c;
}

std::vector<SensorEvent> everyEvent() {
    std::vector<SensorEvent> events;
    const BoardId board = BoardId::of(busLink(200), QStringLiteral("/dev/ttyUSB1"));
    // Counts through the enumerators by number, which relies on BoardBack being the last one. A
    // kind added after it would not be covered until this bound moves.
    for (int k = 0; k <= static_cast<int>(SensorEvent::Kind::BoardBack); ++k) {
        SensorEvent e;
        e.kind = static_cast<SensorEvent::Kind>(k);
        // One second per kind gives each event its own time; the event at index 4 is at
        // 12:00:04.250, as the golden line has it.
        e.time = kTime.addSecs(k);
        e.board = board;
        e.boardName = QStringLiteral("Shed");
        // Events about the board as a whole keep the default channel, ROM and name.
        if (e.kind != SensorEvent::Kind::BoardSilent && e.kind != SensorEvent::Kind::BoardBack) {
            e.channel = k % 2;
            e.rom = kDs18s20;
            e.name = QStringLiteral("Freezer");
            // A sensor that is gone gets no temperature and no thresholds, which covers events
            // that lack these values.
            if (e.kind != SensorEvent::Kind::SensorGone) {
                // Whole steps added to a multiple of 1/16 are exact in binary, so the decoded
                // double can be compared with ==. For k = 4 this is -13.9375.
                e.celsius = -17.9375 + k;
                e.th = -128;
                e.tl = 127;
            }
            // The replacing sensor is a DS18S20 and the former one a DS18B20, so swapping the two
            // ROM codes would show.
            if (e.kind == SensorEvent::Kind::SensorReplaced)
                e.previousRom = kDs18b20;
        }
        events.push_back(e);
    }
    return events;
}

// The name is there for the failure message, to tell which row of the table went wrong.
struct RequestCase {
    const char* name;
    LineRequest request;
};
struct ReplyCase {
    const char* name;
    LineReply reply;
};

} // namespace

// Each message is encoded to a line and decoded again, and must equal what went in; fixed texts
// then pin the format itself, because a round trip alone would not notice a field renamed on both
// sides. The remaining tests feed the decoders lines they must refuse, or lines at the size
// limits. The cycles and events come from the builders above, so a change to one of those can also
// change a golden line.
class TestLineProtocol : public QObject {
    Q_OBJECT
private slots:
    // Every message kind comes back from its line as it went in, the line one compact object and its newline.
    void roundTrip();
    // The wire format, fixed as text: a change to a name or a word breaks the programs of another release.
    void goldenLines();
    // A hostile or broken request gets its error code and no message; the id goes with the error when it was
    // readable.
    void badRequests();
    // What a newer client may add is skipped; a request up to the limit is read, one byte more is too long.
    void limitsAndUnknownFields();
    // The holder's largest reply, the last cycle of every board on a bus with the longest names, is one a client takes.
    void largestReplyFits();
    // A client reads the holder's lines with the same care: a holder of another protocol, or a broken field, is
    // no message.
    void badReplies();
};

// Every message kind comes back from its line as it went in, the line one compact object and its newline.
void TestLineProtocol::roundTrip() {
    // The numbers are chosen to break a decoder that reads them as doubles or as 32 bits: the
    // smallest int64 and 2^53 as ids, and 2^62 + 1 as the sequence a write is based on. The pause
    // of 86'400'000 ms is the longest one taken; badRequests() has one millisecond more refused.
    const std::vector<RequestCase> requests{
        {"hello", {1, HelloRequest{1, QStringLiteral("es1wr-cli read")}}},
        {"describe", {std::nullopt, DescribeRequest{}}},
        {"watch", {std::numeric_limits<int64_t>::min(), WatchRequest{{130, 255, 128}, 2500, true, {}}}},
        {"watch at the holder's rhythm", {9, WatchRequest{{0}, std::nullopt, false, {}}}},
        {"watch at a pause after each sweep", {14, WatchRequest{{131}, std::nullopt, true, 86'400'000}}},
        {"unwatch", {10, UnwatchRequest{}}},
        {"read", {11, ReadRequest{{0}}}},
        {"scan", {12, ScanRequest{{255, 128, 200}}}},
        {"set both", {13, SetRequest{130, 1, -128, 127, (uint64_t{1} << 62) + 1}}},
        {"set th only", {int64_t{1} << 53, SetRequest{0, 0, 40, std::nullopt, 0}}},
    };
    for (const auto& [name, request] : requests) {
        const QByteArray line = LineProtocol::encode(request);
        // The newline ends the message for the reader, so there must be exactly one, at the very
        // end, and any inside a text must be escaped.
        QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, name);
        const auto decoded = LineProtocol::decodeRequest(line);
        QVERIFY2(decoded, qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + decoded.error.text));
        QVERIFY2(*decoded.message == request, name);
        // The id is also returned beside the message, because an error has no message to carry it.
        // Both must agree when decoding succeeds.
        QCOMPARE(decoded.id, request.id);
    }

    // Some kinds appear twice, with and without their optional parts: the scan's end with and
    // without a reason, the snapshot with cycles and empty. An empty list must not be taken for a
    // missing field.
    const std::vector<ReplyCase> replies{
        {"hello", {std::nullopt, HelloReply{1, QStringLiteral("es1wr-cli watch"), 4242, QStringLiteral("1.1.0.0")}}},
        {"describe",
         {2, DescribeReply{3,
                           QStringLiteral("/dev/ttyUSB0"),
                           LinkSettings::Baud::Rate38400,
                           LinkSettings::Mode::MasterSlave,
                           {130, 131},
                           1000,
                           true}}},
        {"snapshot", {3, SnapshotReply{{answeringCycle(), silentCycle(), failedCycle()}}}},
        {"empty snapshot", {3, SnapshotReply{}}},
        {"cycle of an answering board", {std::nullopt, CycleReply{answeringCycle()}}},
        {"cycle of a silent board", {std::nullopt, CycleReply{silentCycle()}}},
        {"cycle with failed reads", {std::nullopt, CycleReply{failedCycle()}}},
        {"threshold", {std::nullopt, ThresholdReply{answeringCycle().id, answeringCycle().thresholds[2]}}},
        {"every event", {std::nullopt, EventsReply{everyEvent()}}},
        {"read", {4, ReadReply{{answeringCycle(), failedCycle()}}}},
        {"scan progress", {5, ScanProgressReply{3, 128, 130}}},
        {"scan found", {5, ScanFoundReply{answeringCycle()}}},
        {"scan done", {5, ScanDoneReply{}}},
        {"scan stopped", {5, ScanDoneReply{QStringLiteral("the line was taken")}}},
        {"set done", {6, SetDoneReply{answeringCycle().thresholds[4]}}},
        {"error", {7, ErrorReply{ErrorReply::Code::NotPolled, QStringLiteral("board 140 is not polled")}}},
    };
    for (const auto& [name, reply] : replies) {
        const QByteArray line = LineProtocol::encode(reply);
        QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, name);
        const auto decoded = LineProtocol::decodeReply(line);
        QVERIFY2(decoded, qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + decoded.error.text));
        // Compares whole structures, so a field left out by the encoder or the decoder shows up as
        // soon as its value here differs from the default.
        QVERIFY2(*decoded.message == reply, name);
    }
    // Every error code travels as its own word.
    for (int code = 0; code <= static_cast<int>(ErrorReply::Code::Busy); ++code) {
        // The loop needs Busy to stay the last code. Two codes sharing a word would fail here, as
        // one of them would come back as the other.
        const LineReply error{1, ErrorReply{static_cast<ErrorReply::Code>(code), QStringLiteral("x")}};
        QCOMPARE(LineProtocol::decodeReply(LineProtocol::encode(error)).message, error);
    }
}

// The wire format, fixed as text: a change to a name or a word breaks the programs of another release.
void TestLineProtocol::goldenLines() {
    // Keys stand in alphabetical order without spaces. An option that is not set is left out
    // altogether: the third request has pause_ms but no interval_ms, and the set request has th
    // but no tl.
    const std::vector<std::pair<LineRequest, const char*>> requests{
        {{1, HelloRequest{1, QStringLiteral("es1wr-cli read")}},
         R"({"client":"es1wr-cli read","id":1,"protocol":1,"type":"hello"})"},
        {{2, WatchRequest{{130, 131}, 2000, false, {}}},
         R"({"boards":[130,131],"from_start":false,"id":2,"interval_ms":2000,"type":"watch"})"},
        {{5, WatchRequest{{0}, std::nullopt, false, 100}},
         R"({"boards":[0],"from_start":false,"id":5,"pause_ms":100,"type":"watch"})"},
        {{3, SetRequest{0, 1, 30, std::nullopt, 17}},
         R"({"based_on":17,"board":0,"channel":1,"id":3,"th":30,"type":"set"})"},
        {{4, ScanRequest{{128, 129}}}, R"({"addresses":[128,129],"id":4,"type":"scan"})"},
    };
    for (const auto& [request, golden] : requests) {
        // The encoder ends the line itself, so the newline is added to the expected text. The
        // decoder below gets the text without it and must accept that too.
        QCOMPARE(LineProtocol::encode(request), QByteArray(golden) + '\n');
        QCOMPARE(LineProtocol::decodeRequest(golden).message, request);
    }

    CycleResult c = failedCycle();
    // Replaces the name full of special characters, so the golden text needs no escapes.
    c.readings[0]->name = QStringLiteral("Freezer");
    // Unlike the options of a request, what a cycle lacks is written as null: the release, the
    // time and the second reading. The sequence stands there in all its digits,
    // 1152921504606846979, and not in exponent form.
    const std::vector<std::pair<LineReply, const char*>> replies{
        {{std::nullopt, HelloReply{1, QStringLiteral("es1wr"), 812, QStringLiteral("1.1.0.0")}},
         R"({"pid":812,"program":"es1wr","protocol":1,"release":"1.1.0.0","type":"hello"})"},
        {{5, ErrorReply{ErrorReply::Code::TooLong, QStringLiteral("too long")}},
         R"({"error":"too-long","id":5,"text":"too long","type":"error"})"},
        {{6, ScanProgressReply{1, 2, 128}}, R"({"address":128,"asked":1,"id":6,"total":2,"type":"scan-progress"})"},
        {{std::nullopt, CycleReply{c}},
         R"({"cycle":{"board":{"address":130,"device":"/dev/ttyUSB0","mode":"master-slave-rts","port":2},)"
         R"("board_name":"Greenhouse","failures":["impossible","bad-crc"],)"
         R"("link":{"address":130,"baud":9600,"mode":"master-slave-rts","port":2},)"
         R"("link_status":{"code":"up","device":"/dev/ttyUSB0","device_source":"environment",)"
         R"("direction":"rts-from-library","error":0,"low_latency":"on","notes":"low latency on","port":2,)"
         R"("text":""},"microseconds":123456,)"
         R"("readings":[{"alarm":"on","channel":0,"converted":true,)"
         R"("link":{"address":131,"baud":9600,"mode":"master-slave-rts","port":2},"name":"Freezer",)"
         R"("present":true,"rom":"10a23b5201080099","scratchpad":"33004b46ffff0c1087",)"
         R"("sequence":1152921504606846979,"time":null},null],)"
         R"("status":{"answering":true,"link":{"address":131,"baud":9600,"mode":"master-slave-rts","port":2},)"
         R"("release":null,"time":"2026-03-01T12:00:00.210Z"},"thresholds":[]},"type":"cycle"})"},
        {{std::nullopt, EventsReply{{everyEvent()[4]}}},
         R"({"events":[{"board":{"address":200,"device":"/dev/ttyUSB1","mode":"master-slave-rts","port":2},)"
         R"("board_name":"Shed","channel":0,"event":"sensor-replaced","name":"Freezer",)"
         R"("previous_rom":"28ff4c3d6116045a","rom":"10a23b5201080099","temperature":-13.9375,"th":-128,)"
         R"("time":"2026-03-01T12:00:04.250Z","tl":127}],"type":"events"})"},
    };
    for (const auto& [reply, golden] : replies) {
        QCOMPARE(LineProtocol::encode(reply), QByteArray(golden) + '\n');
        QCOMPARE(LineProtocol::decodeReply(golden).message, reply);
    }
}

// A hostile or broken request gets its error code and no message; the id goes with the error when it was
// readable.
void TestLineProtocol::badRequests() {
    // One character over the limit, so the length alone is wrong.
    const QByteArray longName(LineProtocol::kMaxNameLength + 1, 'a');
    // Lists all 128 bus addresses and then 0, which makes 129 entries without a duplicate. The 0
    // is also wrong for another reason, as it may not stand beside bus addresses.
    QByteArray manyBoards = "[128";
    for (int a = 129; a <= 255; ++a)
        manyBoards += ',' + QByteArray::number(a);
    manyBoards += ",0]";
    using C = ErrorReply::Code;
    // Each row has a line, the code it must give and the id that must come back with it. An id
    // that is a fraction, a string or too large counts as unreadable and is left out, while a
    // whole one is returned even when the type is missing or unknown. A well-formed type the
    // holder does not know gives UnknownRequest; a wrong or missing field gives BadRequest.
    const struct {
        QByteArray line;
        C code;
        std::optional<int64_t> id;
    } cases[]{
        {"", C::BadRequest, {}},
        {"hello", C::BadRequest, {}},
        {"[1,2]", C::BadRequest, {}},
        {R"({"type":"describe"} {"type":"describe"})", C::BadRequest, {}},
        {"{\"type\":\"describe\",\"x\":\"\xff\xfe\"}", C::BadRequest, {}},
        {QByteArray(20000, '[') + QByteArray(20000, ']'), C::BadRequest, {}},
        {R"({"id":1})", C::BadRequest, 1},
        {R"({"type":7,"id":2})", C::BadRequest, 2},
        {R"({"type":"frobnicate","id":3})", C::UnknownRequest, 3},
        {R"({"type":"snapshot","id":3})", C::UnknownRequest, 3},
        {R"({"type":"describe","id":1.5})", C::BadRequest, {}},
        {R"({"type":"describe","id":"4"})", C::BadRequest, {}},
        {R"({"type":"describe","id":1e300})", C::BadRequest, {}},
        {R"({"type":"hello","protocol":2,"id":5})", C::UnsupportedProtocol, 5},
        {R"({"type":"hello","protocol":0})", C::BadRequest, {}},
        {R"({"type":"hello","protocol":"1"})", C::BadRequest, {}},
        {R"({"type":"hello"})", C::BadRequest, {}},
        {R"({"type":"hello","protocol":1,"client":"a\nb"})", C::BadRequest, {}},
        {R"({"type":"hello","protocol":1,"client":")" + longName + R"("})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[]})", C::BadRequest, {}},
        {R"({"type":"watch"})", C::BadRequest, {}},
        {R"({"type":"watch","boards":130})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130,130]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[0,130]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[127]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[256]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[-1]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130.5]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":["130"]})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[4294967426]})", C::BadRequest, {}}, // 130 + 2^32
        {R"({"type":"watch","boards":)" + manyBoards + "}", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"interval_ms":50})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"interval_ms":86400001})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"from_start":1})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"pause_ms":99})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"pause_ms":86400001})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"pause_ms":"100"})", C::BadRequest, {}},
        {R"({"type":"watch","boards":[130],"interval_ms":1000,"pause_ms":100,"id":6})", C::BadRequest, 6},
        {R"({"type":"read","boards":[0,0]})", C::BadRequest, {}},
        {R"({"type":"scan","addresses":[0]})", C::BadRequest, {}},
        {R"({"type":"scan","addresses":[]})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":2,"th":30,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":-1,"th":30,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"th":128,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"tl":-129,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"th":"30","based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"th":30})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"th":30,"based_on":-1})", C::BadRequest, {}},
        {R"({"type":"set","board":1,"channel":0,"th":30,"based_on":1})", C::BadRequest, {}},
        {R"({"type":"set","board":130,"channel":0,"th":30.5,"based_on":1})", C::BadRequest, {}},
    };
    for (const auto& c : cases) {
        const auto decoded = LineProtocol::decodeRequest(c.line);
        // One of the lines is 40,000 bytes long, so the message shows just its start. The copy has
        // to be a named variable, since QVERIFY2 gets a bare pointer into it.
        const QByteArray what = c.line.left(80);
        QVERIFY2(!decoded, what.constData());
        QVERIFY2(decoded.error.code == c.code,
                 qPrintable(what + " got " + LineProtocol::errorWord(decoded.error.code).toLatin1()));
        // The sender must also get words it can show, not just a code.
        QVERIFY2(!decoded.error.text.isEmpty(), what.constData());
        QVERIFY2(decoded.id == c.id, what.constData());
    }
}

// What a newer client may add is skipped; a request up to the limit is read, one byte more is too long.
void TestLineProtocol::limitsAndUnknownFields() {
    auto decoded = LineProtocol::decodeRequest(
        R"({"type":"watch","boards":[130],"colour":"blue","extra":{"a":[1,{"b":null}]},"id":8})");
    QVERIFY(decoded);
    // The comparison also shows that an interval left out stays empty and that from_start defaults
    // to false.
    QCOMPARE(*decoded.message, (LineRequest{8, WatchRequest{{130}, std::nullopt, false, {}}}));

    QByteArray line = R"({"type":"describe","id":9,"pad":")";
    // Fills the line up to the limit. The 2 leaves room for the closing quote and brace, so the
    // total is exactly kMaxRequestLength.
    line += QByteArray(LineProtocol::kMaxRequestLength - line.size() - 2, 'x') + "\"}";
    QCOMPARE(line.size(), LineProtocol::kMaxRequestLength);
    // The newline is not counted: a line of the full length plus its newline is still read.
    QVERIFY(LineProtocol::decodeRequest(line + '\n'));
    // Inserted before the closing quote and brace, so the line stays valid JSON and its length is
    // the only thing wrong with it.
    line.insert(line.size() - 2, 'x');
    decoded = LineProtocol::decodeRequest(line);
    QVERIFY(!decoded);
    QCOMPARE(decoded.error.code, ErrorReply::Code::TooLong);
}

// The holder's largest reply, the last cycle of every board on a bus with the longest names, is one a client takes.
void TestLineProtocol::largestReplyFits() {
    // A name of the most characters, each three bytes on the wire.
    const QString kLongestName(SensorNames::kLongestName, QChar(0x6c34));
    SnapshotReply snapshot;
    // Runs over the whole bus, 128 addresses, with one cycle for each.
    for (int32_t address = LinkSettings::kFirstAddress; address <= LinkSettings::kLastAddress; ++address) {
        CycleResult c = answeringCycle();
        c.link.slaveAddress = address;
        // The id has to be made again from the changed link, or all the boards would share the id
        // of address 130. The device is carried over from the old id.
        c.id = BoardId::of(c.link, c.id.device);
        c.board.link = c.link;
        c.boardName = kLongestName;
        // Both readings are set in answeringCycle(), which the -> here relies on.
        for (auto& r : c.readings) {
            r->link = c.link;
            r->name = kLongestName;
        }
        // Two results remain for each board, the written one and the refused one with its text.
        c.thresholds.resize(2);
        snapshot.cycles.push_back(c);
    }
    const LineReply reply{1, snapshot};
    const QByteArray line = LineProtocol::encode(reply);
    // The size is logged so that a shrinking margin can be seen before the check fails. The cast
    // makes the argument match %lld whatever integer type size() returns.
    qInfo("a snapshot of 128 boards takes %lld bytes", static_cast<long long>(line.size()));
    QVERIFY2(line.size() <= LineProtocol::kMaxReplyLength, QByteArray::number(line.size()).constData());
    // Fitting in the limit is not enough: the decoder must take a line of this size and give back
    // all the cycles.
    QCOMPARE(LineProtocol::decodeReply(line).message, reply);
}

// A client reads the holder's lines with the same care: a holder of another protocol, or a broken field, is
// no message.
void TestLineProtocol::badReplies() {
    // A good line is the starting point, so each case below differs from it in one kind of field
    // and the refusal can be put down to that.
    const QByteArray cycle = LineProtocol::encode(LineReply{std::nullopt, CycleReply{answeringCycle()}});
    // Returns a copy of the good line with each occurrence of a text replaced; the time, for
    // example, stands in both readings and changes in both.
    const auto broken = [&cycle](const char* from, const char* to) {
        QByteArray line = cycle;
        // Stops the run when the text is no longer in the line. Otherwise a change to
        // answeringCycle() would leave a case testing the unbroken line.
        if (!line.contains(from))
            qFatal("no %s in the fixture", from);
        return line.replace(from, to);
    };
    using C = ErrorReply::Code;
    // A time must have three digits of milliseconds, end in Z and name a day that exists, so the
    // same instant written with +01:00 is refused. Words are matched with their case, so
    // "Unchanged" is not "unchanged". Numbers are held to their meaning as well: a scan cannot
    // have asked 3 of 2 boards, and 9601 is not one of the baud rates.
    const struct {
        QByteArray line;
        C code;
    } cases[]{
        {R"({"type":"hello","protocol":2,"program":"es1wr","pid":1,"release":"9"})", C::UnsupportedProtocol},
        {R"({"type":"hello","protocol":1,"program":"es1wr","pid":0,"release":"9"})", C::BadRequest},
        {R"({"type":"hello","protocol":1,"program":"es1\u001b[2J","pid":1,"release":"9"})", C::BadRequest},
        {R"({"type":"sky-fell"})", C::UnknownRequest},
        {R"({"type":"error","error":"oops","text":""})", C::BadRequest},
        {R"({"type":"scan-progress","asked":3,"total":2,"address":130})", C::BadRequest},
        {R"({"type":"describe","port":1,"device":"","baud":9601,"mode":"point-to-point","boards":[0],)"
         R"("period_ms":1000,"writes":false})",
         C::BadRequest},
        {broken(R"("scratchpad":"33004b46ffff0c1087")", R"("scratchpad":"33004b46ffff0c10")"), C::BadRequest},
        {broken(R"("rom":"10a23b5201080099")", R"("rom":"10a23b520108009g")"), C::BadRequest},
        {broken(R"("time":"2026-03-01T12:00:00.250Z")", R"("time":"2026-03-01T12:00:00Z")"), C::BadRequest},
        {broken(R"("time":"2026-03-01T12:00:00.250Z")", R"("time":"2026-03-01T13:00:00.250+01:00")"), C::BadRequest},
        {broken(R"("time":"2026-03-01T12:00:00.250Z")", R"("time":"2026-02-30T12:00:00.250Z")"), C::BadRequest},
        {broken(R"("failures":[null,null])", R"("failures":[null,null,null])"), C::BadRequest},
        {broken(R"("failures":[null,null])", R"("failures":[null,"melted"])"), C::BadRequest},
        {broken(R"("outcome":"unchanged")", R"("outcome":"Unchanged")"), C::BadRequest},
        {broken(R"("code":"up")", R"("code":1)"), C::BadRequest},
        {broken(R"("microseconds":123456)", R"("microseconds":-1)"), C::BadRequest},
        {broken(R"("tens":1)", R"("tens":256)"), C::BadRequest},
        {broken(R"("baud":9600)", R"("baud":"9600")"), C::BadRequest},
        {broken(R"("readings":[{)", R"("readings":[7,{)"), C::BadRequest},
        {broken(R"("sequence":1152921504606846979)", R"("sequence":1e19)"), C::BadRequest},
        {R"({"type":"events","events":[{"event":"alarm-on","time":null,"board":{"device":"","port":1,)"
         R"("mode":"point-to-point","address":0},"channel":0,"rom":"0000000000000000",)"
         R"("previous_rom":"0000000000000000","name":"","board_name":"","temperature":"hot"}]})",
         C::BadRequest},
        {"{\"type\":\"scan-done\",\"why\":\"" + QByteArray(LineProtocol::kMaxReplyLength, 'w') + "\"}", C::TooLong},
    };
    for (const auto& c : cases) {
        const auto decoded = LineProtocol::decodeReply(c.line);
        // The broken cycles look alike in their first 100 bytes, so the decoder's own error text
        // is added to the message below to tell which field it refused.
        const QByteArray what = c.line.left(100);
        QVERIFY2(!decoded, what.constData());
        QVERIFY2(decoded.error.code == c.code,
                 qPrintable(what + " got " + LineProtocol::errorWord(decoded.error.code).toLatin1() + ": " +
                            decoded.error.text.toUtf8()));
    }
}

// Runs on a QCoreApplication, as nothing here needs a window or a display.
QTEST_GUILESS_MAIN(TestLineProtocol)
#include "test_lineprotocol.moc"
