// The local socket's messages to JSON lines and back; every field a line carries is checked before it is taken.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/lineprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace es1wr {

namespace {

// The words enums travel as: stable, lower case, never the C++ numbers.
template <typename E> using Words = std::initializer_list<std::pair<E, const char*>>;

// Each table serves both directions: wordOf looks an entry up by value, Reader::word by text, so
// the words within one table must differ from each other. The first entry is also what
// Reader::word returns after a failure, so a table may not be empty.
const Words<ErrorReply::Code> kErrorWords{
    {ErrorReply::Code::BadRequest, "bad-request"},
    {ErrorReply::Code::UnknownRequest, "unknown-request"},
    {ErrorReply::Code::UnsupportedProtocol, "unsupported-protocol"},
    {ErrorReply::Code::Forbidden, "forbidden"},
    {ErrorReply::Code::NotPolled, "not-polled"},
    {ErrorReply::Code::TooLong, "too-long"},
    {ErrorReply::Code::Busy, "busy"},
};
// Shared by board ids, link settings and the describe reply, so a changed word changes all three
// on the wire.
const Words<LinkSettings::Mode> kModeWords{
    {LinkSettings::Mode::PointToPoint, "point-to-point"},
    {LinkSettings::Mode::MasterSlave, "master-slave"},
    {LinkSettings::Mode::MasterSlaveRts, "master-slave-rts"},
};
const Words<SensorReading::Alarm> kAlarmWords{
    {SensorReading::Alarm::NotRead, "not-read"},
    {SensorReading::Alarm::Off, "off"},
    {SensorReading::Alarm::On, "on"},
};
// A slot of a cycle without a failure has no word here; it travels as null.
const Words<ReadFailure> kFailureWords{
    {ReadFailure::NoReply, "no-reply"},
    {ReadFailure::BadCrc, "bad-crc"},
    {ReadFailure::Impossible, "impossible"},
};
const Words<ThresholdResult::Outcome> kOutcomeWords{
    {ThresholdResult::Outcome::Written, "written"},        {ThresholdResult::Outcome::Refused, "refused"},
    {ThresholdResult::Outcome::Dropped, "dropped"},        {ThresholdResult::Outcome::Unchanged, "unchanged"},
    {ThresholdResult::Outcome::NotWritten, "not-written"},
};
const Words<LinkStatus::Code> kLinkCodeWords{
    {LinkStatus::Code::Unknown, "unknown"},      {LinkStatus::Code::Up, "up"},
    {LinkStatus::Code::NotOpened, "not-opened"}, {LinkStatus::Code::BadSettings, "bad-settings"},
    {LinkStatus::Code::NotFound, "not-found"},   {LinkStatus::Code::PermissionDenied, "permission-denied"},
    {LinkStatus::Code::InUse, "in-use"},         {LinkStatus::Code::NotSerial, "not-serial"},
    {LinkStatus::Code::HungUp, "hung-up"},       {LinkStatus::Code::OutputStalled, "output-stalled"},
    {LinkStatus::Code::Refused, "refused"},      {LinkStatus::Code::Other, "other"},
};
const Words<LinkStatus::LowLatency> kLowLatencyWords{
    {LinkStatus::LowLatency::Unknown, "unknown"},
    {LinkStatus::LowLatency::On, "on"},
    {LinkStatus::LowLatency::NotOffered, "not-offered"},
    {LinkStatus::LowLatency::Refused, "refused"},
};
const Words<LinkStatus::Direction> kDirectionWords{
    {LinkStatus::Direction::Unknown, "unknown"},
    {LinkStatus::Direction::NotSwitched, "not-switched"},
    {LinkStatus::Direction::Kernel, "kernel"},
    {LinkStatus::Direction::RtsFromLibrary, "rts-from-library"},
};
const Words<LinkStatus::DeviceSource> kDeviceSourceWords{
    {LinkStatus::DeviceSource::Unknown, "unknown"},
    {LinkStatus::DeviceSource::Call, "call"},
    {LinkStatus::DeviceSource::Environment, "environment"},
    {LinkStatus::DeviceSource::Default, "default"},
};
const Words<SensorEvent::Kind> kEventWords{
    {SensorEvent::Kind::AlarmOn, "alarm-on"},
    {SensorEvent::Kind::AlarmOff, "alarm-off"},
    {SensorEvent::Kind::SensorGone, "sensor-gone"},
    {SensorEvent::Kind::SensorBack, "sensor-back"},
    {SensorEvent::Kind::SensorReplaced, "sensor-replaced"},
    {SensorEvent::Kind::BoardSilent, "board-silent"},
    {SensorEvent::Kind::BoardBack, "board-back"},
};

// An enum value that has no entry comes out as an empty string. Reader::word refuses that at the
// other end, so a new enumerator needs its word in the table before it can travel.
template <typename E> QString wordOf(const Words<E>& words, E value) {
    for (const auto& [e, word] : words)
        if (e == value)
            return QString::fromLatin1(word);
    return QString();
}

// Sequence numbers are unsigned 64-bit in memory, but a JSON integer here is a signed qint64. The
// writers cap at this value and the readers accept 0 up to it.
constexpr int64_t kMaxSequence = std::numeric_limits<int64_t>::max();
constexpr int64_t kMaxIntervalMs = 86'400'000; // a day, as `es1wr-cli watch --interval` allows
// The lower bound for a watch's interval_ms and pause_ms only. The period_ms of a describe reply
// shares the upper bound but starts at 0.
constexpr int64_t kMinIntervalMs = 100;
constexpr int64_t kMaxPid = std::numeric_limits<int32_t>::max();
// The full 32-bit range, for fields where every int32_t is acceptable, and the bounds addressesOf
// clamps to before it narrows a number.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
// A temperature outside this is no value any of our sensors gave.
constexpr double kMaxCelsius = 1e6;

// Two separate ranges: 0 names the board of a point-to-point line, 128..255 a numbered one. So 0
// and 128 pass, while 1 and 127 do not, and a plain lower and upper bound cannot replace this
// check.
bool validBoardAddress(int64_t a) {
    return a == 0 || (a >= LinkSettings::kFirstAddress && a <= LinkSettings::kLastAddress);
}

// ---- writing ----

QJsonValue timeValue(const QDateTime& t) {
    // Converting to UTC first gives the 24-character form ending in Z that Reader::time insists
    // on. An invalid time becomes null, which reads back as an invalid QDateTime.
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// Two lower-case digits per byte, so 8 bytes give 16 digits. Reader::hex takes that exact length
// for the same N.
template <size_t N> QString hexOf(const std::array<uint8_t, N>& bytes) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), N).toHex());
}

QJsonArray addressArray(const std::vector<BoardAddress>& addresses) {
    QJsonArray a;
    for (BoardAddress n : addresses)
        a.append(n);
    return a;
}

// Read back by boardIdOf; keys and words must stay the same in both.
QJsonObject boardIdObject(const BoardId& id) {
    return {{"device", id.device}, {"port", id.port}, {"mode", wordOf(kModeWords, id.mode)}, {"address", id.address}};
}

// The baud rate travels as the rate itself, not as the enum's number; baudOf searches kBaudRates
// to turn it back.
QJsonObject linkObject(const LinkSettings& link) {
    return {{"port", link.port},
            {"baud", baudRate(link.baud)},
            {"mode", wordOf(kModeWords, link.mode)},
            {"address", link.slaveAddress}};
}

QJsonObject linkStatusObject(const LinkStatus& s) {
    return {{"code", wordOf(kLinkCodeWords, s.code)},
            {"port", s.port},
            {"device", s.device},
            {"error", s.error},
            {"text", s.text},
            {"low_latency", wordOf(kLowLatencyWords, s.lowLatency)},
            {"direction", wordOf(kDirectionWords, s.direction)},
            {"notes", s.notes},
            {"device_source", wordOf(kDeviceSourceWords, s.deviceSource)}};
}

QJsonObject thresholdObject(const ThresholdResult& t) {
    return {{"channel", t.channel},
            {"outcome", wordOf(kOutcomeWords, t.outcome)},
            {"reason", t.reason},
            {"th", t.th},
            {"tl", t.tl}};
}

// The cycle's link settings stand for those of its status and readings; only one that differs is written.
QJsonObject readingObject(const SensorReading& r, const LinkSettings& cycleLink) {
    // The sequence is capped before the cast: a value above kMaxSequence would otherwise turn
    // negative, and readingOf takes nothing below 0.
    QJsonObject o{{"channel", r.channel},
                  {"present", r.present},
                  {"rom", hexOf(r.rom.bytes)},
                  {"name", r.name},
                  {"scratchpad", hexOf(r.scratchpad.bytes)},
                  {"alarm", wordOf(kAlarmWords, r.alarm)},
                  {"converted", r.converted},
                  {"time", timeValue(r.time)},
                  {"sequence", static_cast<qint64>(std::min<uint64_t>(r.sequence, kMaxSequence))}};
    // When the key is left out, readingOf puts the cycle's link back in, so the omission loses
    // nothing.
    if (r.link != cycleLink)
        o.insert("link", linkObject(r.link));
    return o;
}

// Read back by cycleOf. The board's release is an object of tens and units, or null when there is
// none; the status gets a link of its own only when that differs from the cycle's.
QJsonObject cycleObject(const CycleResult& c) {
    QJsonObject status{{"answering", c.board.answering},
                       {"release", c.board.release ? QJsonValue(QJsonObject{{"tens", c.board.release->tens},
                                                                            {"units", c.board.release->units}})
                                                   : QJsonValue(QJsonValue::Null)},
                       {"time", timeValue(c.board.time)}};
    if (c.board.link != c.link)
        status.insert("link", linkObject(c.board.link));
    QJsonArray readings, failures, thresholds;
    // An empty slot is written as null rather than skipped. The position in the list is what tells
    // the slots apart, and cycleOf expects both lists to hold exactly two items.
    for (const auto& r : c.readings)
        readings.append(r ? QJsonValue(readingObject(*r, c.link)) : QJsonValue(QJsonValue::Null));
    for (const auto& f : c.failures)
        failures.append(f ? QJsonValue(wordOf(kFailureWords, *f)) : QJsonValue(QJsonValue::Null));
    for (const ThresholdResult& t : c.thresholds)
        thresholds.append(thresholdObject(t));
    return {{"board", boardIdObject(c.id)},
            {"board_name", c.boardName},
            {"link", linkObject(c.link)},
            {"status", status},
            {"readings", readings},
            {"failures", failures},
            {"thresholds", thresholds},
            {"microseconds", c.microseconds},
            {"link_status", linkStatusObject(c.linkStatus)}};
}

QJsonArray cycleArray(const std::vector<CycleResult>& cycles) {
    QJsonArray a;
    for (const CycleResult& c : cycles)
        a.append(cycleObject(c));
    return a;
}

// Writes an explicit null for an empty value; Reader::optInteger treats null and a missing key
// alike, so either form reads back as empty.
QJsonValue optionalInt(const std::optional<int>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject eventObject(const SensorEvent& e) {
    // JSON has no NaN or infinity, so such a temperature goes out as null and reads back as no
    // temperature. The test for a value comes first because an empty optional must not be
    // dereferenced.
    const bool finite = e.celsius && std::isfinite(*e.celsius);
    return {{"event", wordOf(kEventWords, e.kind)},
            {"time", timeValue(e.time)},
            {"board", boardIdObject(e.board)},
            {"channel", optionalInt(e.channel)},
            {"rom", hexOf(e.rom.bytes)},
            {"previous_rom", hexOf(e.previousRom.bytes)},
            {"name", e.name},
            {"board_name", e.boardName},
            {"temperature", finite ? QJsonValue(*e.celsius) : QJsonValue(QJsonValue::Null)},
            {"th", optionalInt(e.th)},
            {"tl", optionalInt(e.tl)}};
}

// Compact output has no line breaks of its own and JSON escapes those inside strings, so the
// newline added here is the only one and marks the end of the message. The inserts replace
// existing keys, so no body may use "type" or "id" for a field of its own.
QByteArray lineOf(QJsonObject o, const QString& type, const std::optional<int64_t>& id) {
    o.insert("type", type);
    // Without an id the key is left out, not written as null. The cast picks QJsonValue's qint64
    // constructor; where int64_t is a plain long, the call would be ambiguous without it.
    if (id)
        o.insert("id", static_cast<qint64>(*id));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Visitor for std::visit, which needs an overload for each alternative of LineRequestBody; a new
// request type without one does not compile. The keys written here are the ones requestOf reads.
struct RequestWriter {
    QJsonObject operator()(const HelloRequest& r) const { return {{"protocol", r.protocol}, {"client", r.client}}; }
    QJsonObject operator()(const DescribeRequest&) const { return {}; }
    // Unset rhythms are left out. The writer does not check that only one is set; requestOf
    // refuses a line that carries both.
    QJsonObject operator()(const WatchRequest& r) const {
        QJsonObject o{{"boards", addressArray(r.boards)}, {"from_start", r.fromStart}};
        if (r.intervalMs)
            o.insert("interval_ms", static_cast<qint64>(*r.intervalMs));
        if (r.pauseMs)
            o.insert("pause_ms", static_cast<qint64>(*r.pauseMs));
        return o;
    }
    QJsonObject operator()(const UnwatchRequest&) const { return {}; }
    QJsonObject operator()(const ReadRequest& r) const { return {{"boards", addressArray(r.boards)}}; }
    QJsonObject operator()(const ScanRequest& r) const { return {{"addresses", addressArray(r.addresses)}}; }
    // Only the thresholds that are to change are written, and a missing one reads back as empty. A
    // request with neither can be encoded, but requestOf refuses it.
    QJsonObject operator()(const SetRequest& r) const {
        QJsonObject o{{"board", r.board},
                      {"channel", r.channel},
                      {"based_on", static_cast<qint64>(std::min<uint64_t>(r.basedOn, kMaxSequence))}};
        if (r.th)
            o.insert("th", *r.th);
        if (r.tl)
            o.insert("tl", *r.tl);
        return o;
    }
};

// The same for replies: one overload for each alternative of LineReplyBody, with the keys replyOf
// reads.
struct ReplyWriter {
    QJsonObject operator()(const HelloReply& r) const {
        return {{"protocol", r.protocol},
                {"program", r.program},
                {"pid", static_cast<qint64>(r.pid)},
                {"release", r.release}};
    }
    QJsonObject operator()(const DescribeReply& r) const {
        return {{"port", r.port},
                {"device", r.device},
                {"baud", baudRate(r.baud)},
                {"mode", wordOf(kModeWords, r.mode)},
                {"boards", addressArray(r.boards)},
                {"period_ms", static_cast<qint64>(r.periodMs)},
                {"writes", r.writes}};
    }
    QJsonObject operator()(const SnapshotReply& r) const { return {{"cycles", cycleArray(r.cycles)}}; }
    QJsonObject operator()(const CycleReply& r) const { return {{"cycle", cycleObject(r.cycle)}}; }
    QJsonObject operator()(const ThresholdReply& r) const {
        return {{"board", boardIdObject(r.board)}, {"result", thresholdObject(r.result)}};
    }
    QJsonObject operator()(const EventsReply& r) const {
        QJsonArray a;
        for (const SensorEvent& e : r.events)
            a.append(eventObject(e));
        return {{"events", a}};
    }
    // The same shape as a snapshot; the type word that lineOf adds is what separates the two.
    QJsonObject operator()(const ReadReply& r) const { return {{"cycles", cycleArray(r.cycles)}}; }
    QJsonObject operator()(const ScanProgressReply& r) const {
        return {{"asked", r.asked}, {"total", r.total}, {"address", r.address}};
    }
    QJsonObject operator()(const ScanFoundReply& r) const { return {{"cycle", cycleObject(r.cycle)}}; }
    QJsonObject operator()(const ScanDoneReply& r) const { return {{"why", r.why}}; }
    QJsonObject operator()(const SetDoneReply& r) const { return {{"result", thresholdObject(r.result)}}; }
    QJsonObject operator()(const ErrorReply& r) const {
        return {{"error", LineProtocol::errorWord(r.code)}, {"text", r.text}};
    }
};

// ---- reading ----

// Reads the fields of one object; the first problem is kept (as text for the error reply) and every later read
// only gives a default. Texts name the field, never echo what the peer sent.
class Reader {
public:
    // The object is held by value, but why is only borrowed: the string must outlive this reader
    // and all readers made from it. It has to start out empty, since an empty text means no
    // problem yet.
    Reader(const QJsonObject& object, QString* why, QString where = QString())
        : m_object(object), m_why(why), m_where(std::move(where)) {}

    // Because readers made from one another share the text, a failure in a nested object makes the
    // outer reader not ok as well.
    bool ok() const { return m_why->isEmpty(); }
    // Const because it changes only the borrowed string. The text is never empty, as it holds at
    // least the colon, so ok() turns false for good. A bad baud rate within a cycle reply reads
    // "cycle.link.baud: must be one of ...".
    void fail(const char* key, const QString& what) const {
        if (m_why->isEmpty())
            *m_why = QStringLiteral("%1%2: %3").arg(m_where, QLatin1String(key), what);
    }
    QString where(const char* key) const { return m_where + QLatin1String(key); }

    // Null counts as missing, so a required field sent as null is reported as "missing".
    bool has(const char* key) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    }
    // A whole number in lo..hi; a missing or null one is empty.
    std::optional<int64_t> optInteger(const char* key, int64_t lo, int64_t hi) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        // The emptiness test has to come first in the condition below, since the comparisons
        // dereference n.
        const std::optional<int64_t> n = integerOf(v);
        if (!n || *n < lo || *n > hi) {
            fail(key, QStringLiteral("must be a whole number of %1..%2").arg(lo).arg(hi));
            return std::nullopt;
        }
        return n;
    }
    // After any failure the result is lo, so callers get a value within the field's range even
    // then and need not stop at once. For a bad pid, read with 1 as its lower bound, that is 1.
    int64_t integer(const char* key, int64_t lo, int64_t hi) const {
        if (!has(key)) {
            fail(key, QStringLiteral("missing"));
            return lo;
        }
        // Here the key is present, so value_or only steps in when optInteger has already recorded
        // why the value is wrong.
        return optInteger(key, lo, hi).value_or(lo);
    }
    // The cast cannot change the value: both bounds are 32-bit, and integer() returns something
    // between them.
    int32_t integer32(const char* key, int32_t lo, int32_t hi) const {
        return static_cast<int32_t>(integer(key, lo, hi));
    }
    std::optional<int32_t> optInteger32(const char* key, int32_t lo, int32_t hi) const {
        const auto n = optInteger(key, lo, hi);
        return n ? std::optional<int32_t>(static_cast<int32_t>(*n)) : std::nullopt;
    }
    // Only JSON true and false count; 0, 1 or the string "true" is refused rather than converted.
    std::optional<bool> optBoolean(const char* key) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isBool()) {
            fail(key, QStringLiteral("must be true or false"));
            return std::nullopt;
        }
        return v.toBool();
    }
    // Both a missing and a malformed value end as false, with the problem recorded.
    bool boolean(const char* key) const {
        if (!has(key))
            fail(key, QStringLiteral("missing"));
        return optBoolean(key).value_or(false);
    }
    // A string; a missing one is empty when optional. A name (plain) holds no control character.
    QString string(const char* key, bool required = true, qsizetype maxLength = -1, bool plain = false) const {
        // Only a missing key passes as optional here. Null is refused even then, unlike in the
        // number, boolean and object readers.
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() && !required)
            return QString();
        if (!v.isString()) {
            fail(key, QStringLiteral("must be a string"));
            return QString();
        }
        QString s = v.toString();
        // The default of -1 turns the limit off. The size counts UTF-16 units, so a character
        // outside the basic plane counts as two.
        if (maxLength >= 0 && s.size() > maxLength) {
            fail(key, QStringLiteral("is longer than %1 characters").arg(maxLength));
            return QString();
        }
        // Format characters, such as the marks that switch text direction, are invisible too, so
        // they are refused along with true control characters like a line break or escape.
        if (plain)
            for (QChar c : s)
                if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
                    fail(key, QStringLiteral("holds a control character"));
                    return QString();
                }
        return s;
    }
    // The match is exact and case-sensitive: "Busy" is not "busy". A missing key, a null and a
    // value of another type all end in the same failure that lists the permitted words.
    template <typename E> E word(const char* key, const Words<E>& words) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isString()) {
            const QString s = v.toString();
            for (const auto& [e, w] : words)
                if (s == QLatin1String(w))
                    return e;
        }
        fail(key, QStringLiteral("must be one of: %1").arg(wordList(words)));
        // Just a placeholder so that there is something to return; callers must not act on it
        // unless ok() still holds.
        return words.begin()->first;
    }
    // Exactly N bytes as 2N hex digits.
    template <size_t N> std::array<uint8_t, N> hex(const char* key) const {
        // Starts zeroed, and that is what a failed read returns.
        std::array<uint8_t, N> bytes{};
        const QJsonValue v = m_object.value(QLatin1String(key));
        const QString s = v.toString();
        bool digits = v.isString() && s.size() == static_cast<qsizetype>(2 * N);
        // Each digit is checked beforehand because QByteArray::fromHex skips characters that are
        // not hex digits. It would turn a malformed text into fewer bytes instead of reporting it.
        for (qsizetype i = 0; digits && i < s.size(); ++i)
            digits = isHexDigit(s[i]);
        if (!digits) {
            fail(key, QStringLiteral("must be %1 hex digits").arg(2 * N));
            return bytes;
        }
        // After the checks raw has exactly N bytes, so the copy fills the array and stays within
        // it. Only ASCII digits are left, so the conversion to Latin-1 loses nothing. Upper-case
        // digits are accepted, although hexOf writes lower case.
        const QByteArray raw = QByteArray::fromHex(s.toLatin1());
        std::copy(raw.begin(), raw.end(), bytes.begin());
        return bytes;
    }
    // A time in UTC to the millisecond ("2026-03-01T12:00:00.250Z"), or null for none.
    QDateTime time(const char* key) const {
        // Only an explicit null means no time. A missing key is undefined, not null, and falls
        // through to the failure.
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isNull())
            return QDateTime();
        if (v.isString()) {
            const QString s = v.toString();
            if (s.size() == 24 && s.endsWith(u'Z')) {
                const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
                // Writing the parsed time out again and comparing it refuses any spelling the
                // parser would accept but normalise. Each moment thus has a single form on the
                // wire, the one timeValue writes.
                if (t.isValid() && t.toUTC().toString(Qt::ISODateWithMs) == s)
                    return t.toUTC();
            }
        }
        fail(key, QStringLiteral("must be a UTC time to the millisecond (2026-03-01T12:00:00.250Z) or null"));
        return QDateTime();
    }
    // The limit holds in both directions: with 1e6, both -1000000 and 1000000 pass and 1000001
    // does not.
    std::optional<double> optNumber(const char* key, double limit) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        const double d = v.toDouble();
        if (!v.isDouble() || !std::isfinite(d) || std::fabs(d) > limit) {
            fail(key, QStringLiteral("must be a number"));
            return std::nullopt;
        }
        return d;
    }
    // An object; a missing or null one is empty when optional.
    std::optional<Reader> optObject(const char* key) const {
        // The nested reader shares this one's problem text and extends its prefix, so "status"
        // followed by "release" yields names like "status.release.tens".
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isObject()) {
            fail(key, QStringLiteral("must be an object"));
            return std::nullopt;
        }
        return Reader(v.toObject(), m_why, where(key) + u'.');
    }
    // Always returns a usable reader. After a failure it reads from an empty object, where further
    // reads give defaults and their complaints are dropped because the first problem is already
    // set.
    Reader object(const char* key) const {
        if (auto r = optObject(key))
            return *r;
        // Reached with the key present only when it holds something other than an object, which
        // optObject has reported already.
        if (!has(key))
            fail(key, QStringLiteral("missing"));
        return Reader(QJsonObject(), m_why, where(key) + u'.');
    }
    // A missing list is a failure too, even with a minCount of 0. Every failure returns an empty
    // list, so a caller's loop runs zero times; that is how cycleOf can index its two slots
    // without a check of its own.
    QJsonArray array(const char* key, qsizetype minCount, qsizetype maxCount) const {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (!v.isArray()) {
            fail(key, QStringLiteral("must be a list"));
            return QJsonArray();
        }
        const QJsonArray a = v.toArray();
        if (a.size() < minCount || a.size() > maxCount) {
            fail(key, QStringLiteral("must hold %1..%2 items").arg(minCount).arg(maxCount));
            return QJsonArray();
        }
        return a;
    }
    // The reader of an array's item, which must be an object.
    Reader item(const char* key, const QJsonArray& a, qsizetype i) const {
        // The caller keeps i within the list. The text is set directly instead of through fail(),
        // because the name already includes this reader's prefix and fail() would put it there a
        // second time.
        const QString at = QStringLiteral("%1[%2]").arg(where(key)).arg(i);
        if (!a[i].isObject() && m_why->isEmpty())
            *m_why = at + QStringLiteral(": must be an object");
        // toObject gives an empty object for any other kind of item, so the caller can go on
        // reading defaults.
        return Reader(a[i].toObject(), m_why, at + u'.');
    }

    // An array's item that must be one of the words.
    template <typename E> E wordAt(const char* key, const QJsonArray& a, qsizetype i, const Words<E>& words) const {
        // Remembers whether an earlier problem was there. Without this, the rewriting below would
        // cut into a text that belongs to another field.
        const bool before = ok();
        // The item is wrapped in an object under the key "item" so that word() can be reused. With
        // an empty prefix, a failure text starts with exactly "item".
        const E e = Reader(QJsonObject{{"item", a[i]}}, m_why, QString()).word("item", words);
        // Dropping those four characters leaves ": must be one of: ...", and the real place goes
        // in front, as in "cycle.failures[1]: must be one of: no-reply, bad-crc, impossible".
        if (before && !ok())
            *m_why = QStringLiteral("%1[%2]%3").arg(where(key)).arg(i).arg(m_why->mid(4));
        return e;
    }

    // Qt reports every JSON number as a double, whole ones included, so isDouble tells numbers
    // from the other kinds. A number written as 2.0 counts as the whole number 2; 2.5, "2" and
    // true do not count.
    static std::optional<int64_t> integerOf(const QJsonValue& v) {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d))
            return std::nullopt;
        // The parser keeps a whole number that fits in 64 bits exactly; a larger one only as a double, which
        // gives the default whatever it is.
        const qint64 n = v.toInteger(0);
        // A number that fits gives the same answer whichever default is passed, while one that
        // does not fit, like 1e300, gives 0 and then 1. A single call could not tell a real 0 from
        // the default.
        if (n != v.toInteger(1))
            return std::nullopt;
        return n;
    }

private:
    // ASCII digits only; QChar's own digit test would also let digits of other scripts through.
    static bool isHexDigit(QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    // Builds the list for the failure text in table order, for example "not-read, off, on".
    template <typename E> static QString wordList(const Words<E>& words) {
        QStringList list;
        for (const auto& w : words)
            list << QLatin1String(w.second);
        return list.join(QStringLiteral(", "));
    }

    QJsonObject m_object;
    // Borrowed and shared by all readers of one line; decodeLine owns the string.
    QString* m_why;
    // Empty at the top level, otherwise the path including its closing dot, such as
    // "cycles[0].link.", so a key can simply be appended.
    QString m_where;
};

// Board addresses: a list of minCount..128 distinct ones, each 128..255 or, where a point-to-point line's board
// may be named, 0 alone.
std::vector<BoardAddress> addressesOf(const Reader& r, const char* key, qsizetype minCount, bool pointToPoint) {
    // If the list is missing, too short or too long, this is empty and the loop does not run; the
    // function then returns an empty vector with the problem recorded.
    const QJsonArray a = r.array(key, minCount, LineProtocol::kMaxBoards);
    std::vector<BoardAddress> out;
    std::set<int64_t> seen;
    for (const QJsonValue& v : a) {
        const std::optional<int64_t> n = Reader::integerOf(v);
        // The number is clamped before it is narrowed to 32 bits. 4294967496, which is 2^32 + 200,
        // could otherwise narrow to 200 and pass as an address; clamped, it becomes the largest
        // int32_t and is refused.
        if (!n || !(pointToPoint ? validBoardAddress(*n)
                                 : LinkSettings::validAddress(
                                       static_cast<int32_t>(std::clamp<int64_t>(*n, kInt32Min, kInt32Max))))) {
            r.fail(key, pointToPoint ? QStringLiteral("must hold addresses 128..255, or 0 alone")
                                     : QStringLiteral("must hold addresses 128..255"));
            return {};
        }
        if (!seen.insert(*n).second) {
            r.fail(key, QStringLiteral("names an address twice"));
            return {};
        }
        // By now the number is 0 or 128..255. The order of the list is kept; the set serves only
        // to find repeats.
        out.push_back(static_cast<BoardAddress>(*n));
    }
    // With [0, 130] each item is valid by itself, so the mix can only be seen once the whole list
    // has been read.
    if (seen.count(0) && seen.size() > 1) {
        r.fail(key, QStringLiteral("must hold addresses 128..255, or 0 alone"));
        return {};
    }
    return out;
}

BoardId boardIdOf(const Reader& r) {
    BoardId id;
    id.device = r.string("device");
    id.port = r.integer32("port", LinkSettings::kFirstPort, LinkSettings::kLastPort);
    id.mode = r.word("mode", kModeWords);
    // The range 0..255 still includes the gap 1..127, which the next check closes. After a failure
    // the address is 0, itself a valid one.
    id.address = static_cast<int32_t>(r.integer("address", 0, LinkSettings::kLastAddress));
    if (r.ok() && !validBoardAddress(id.address))
        r.fail("address", QStringLiteral("must be 0 or 128..255"));
    return id;
}

// A missing rate, a null and a whole number that is not in the table all end at the last failure
// here. For a fraction or a negative number, optInteger's text came first and stands.
LinkSettings::Baud baudOf(const Reader& r, const char* key) {
    const std::optional<int64_t> rate = r.optInteger(key, 0, std::numeric_limits<int32_t>::max());
    // The code passed to baudOfCode is the position plus one: the rate at index 0 has code 1. The
    // order of kBaudRates must therefore match the codes, and each entry needs a code baudOfCode
    // knows, as its result is dereferenced unchecked.
    for (size_t i = 0; rate && i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == *rate)
            return *LinkSettings::baudOfCode(static_cast<int32_t>(i + 1));
    // The rates are spelled out by hand, so this text has to follow any change to kBaudRates.
    r.fail(key, QStringLiteral("must be one of 1200, 2400, 4800, 9600, 19200, 38400"));
    return LinkSettings::Baud::Rate19200;
}

LinkSettings linkOf(const Reader& r) {
    LinkSettings link;
    link.port = r.integer32("port", LinkSettings::kFirstPort, LinkSettings::kLastPort);
    link.baud = baudOf(r, "baud");
    link.mode = r.word("mode", kModeWords);
    // Unlike a board id's address, 0 is not accepted here, whatever the mode.
    link.slaveAddress = r.integer32("address", LinkSettings::kFirstAddress, LinkSettings::kLastAddress);
    return link;
}

LinkStatus linkStatusOf(const Reader& r) {
    LinkStatus s;
    s.code = r.word("code", kLinkCodeWords);
    // Starts at 0 rather than at kFirstPort, so a status can carry a port number of 0.
    s.port = r.integer32("port", 0, LinkSettings::kLastPort);
    s.device = r.string("device");
    s.error = r.integer32("error", kInt32Min, kInt32Max);
    s.text = r.string("text");
    s.lowLatency = r.word("low_latency", kLowLatencyWords);
    s.direction = r.word("direction", kDirectionWords);
    s.notes = r.string("notes");
    s.deviceSource = r.word("device_source", kDeviceSourceWords);
    return s;
}

ThresholdResult thresholdOf(const Reader& r) {
    ThresholdResult t;
    // Channels count from 0, so 0 and 1 are the only ones, here as in readings, events and set
    // requests.
    t.channel = r.integer32("channel", 0, 1);
    t.outcome = r.word("outcome", kOutcomeWords);
    t.reason = r.string("reason");
    // The values asked for, which a refused request may hold outside a sensor's -128..127.
    t.th = r.integer32("th", kInt32Min, kInt32Max);
    t.tl = r.integer32("tl", kInt32Min, kInt32Max);
    return t;
}

// The caller must have read the cycle's link already, since it is the value for a reading that
// brings none.
SensorReading readingOf(const Reader& r, const LinkSettings& cycleLink) {
    SensorReading s;
    s.channel = r.integer32("channel", 0, 1);
    s.present = r.boolean("present");
    s.rom.bytes = r.hex<8>("rom");
    s.name = r.string("name");
    s.scratchpad.bytes = r.hex<9>("scratchpad");
    s.alarm = r.word("alarm", kAlarmWords);
    s.converted = r.boolean("converted");
    s.time = r.time("time");
    s.sequence = static_cast<uint64_t>(r.integer("sequence", 0, kMaxSequence));
    const std::optional<Reader> link = r.optObject("link");
    // Also taken when the link was present but not an object; the problem is then recorded and the
    // line refused.
    s.link = link ? linkOf(*link) : cycleLink;
    return s;
}

CycleResult cycleOf(const Reader& r) {
    CycleResult c;
    c.id = boardIdOf(r.object("board"));
    c.boardName = r.string("board_name");
    // Has to come before the status and the readings, which fall back on this link when they carry
    // none of their own.
    c.link = linkOf(r.object("link"));

    const Reader status = r.object("status");
    c.board.answering = status.boolean("answering");
    // The braces fill FirmwareRelease by position, units before tens, so these two reads may not
    // be swapped even though the keys are named. Each must fit a byte, hence 0..255. A missing or
    // null release leaves the field as it was.
    if (const std::optional<Reader> release = status.optObject("release"))
        c.board.release = FirmwareRelease{static_cast<uint8_t>(release->integer("units", 0, 255)),
                                          static_cast<uint8_t>(release->integer("tens", 0, 255))};
    c.board.time = status.time("time");
    const std::optional<Reader> statusLink = status.optObject("link");
    c.board.link = statusLink ? linkOf(*statusLink) : c.link;

    // The exact count of two keeps the index within the cycle's slots. A null item leaves its slot
    // untouched.
    const QJsonArray readings = r.array("readings", 2, 2);
    for (qsizetype i = 0; i < readings.size(); ++i)
        if (!readings[i].isNull())
            c.readings[static_cast<size_t>(i)] = readingOf(r.item("readings", readings, i), c.link);
    const QJsonArray failures = r.array("failures", 2, 2);
    for (qsizetype i = 0; i < failures.size(); ++i) {
        // Null means this slot has no failure; it must be skipped, because wordAt would refuse it
        // as not being a word.
        if (failures[i].isNull())
            continue;
        c.failures[static_cast<size_t>(i)] = r.wordAt("failures", failures, i, kFailureWords);
    }
    const QJsonArray thresholds = r.array("thresholds", 0, LineProtocol::kMaxThresholdResults);
    for (qsizetype i = 0; i < thresholds.size(); ++i)
        c.thresholds.push_back(thresholdOf(r.item("thresholds", thresholds, i)));
    c.microseconds = r.integer("microseconds", 0, std::numeric_limits<int64_t>::max());
    c.linkStatus = linkStatusOf(r.object("link_status"));
    return c;
}

SensorEvent eventOf(const Reader& r) {
    SensorEvent e;
    e.kind = r.word("event", kEventWords);
    e.time = r.time("time");
    e.board = boardIdOf(r.object("board"));
    e.channel = r.optInteger32("channel", 0, 1);
    e.rom.bytes = r.hex<8>("rom");
    e.previousRom.bytes = r.hex<8>("previous_rom");
    e.name = r.string("name");
    e.boardName = r.string("board_name");
    e.celsius = r.optNumber("temperature", kMaxCelsius);
    // A sensor's own range, narrower than in thresholdOf, which also has to carry refused values.
    // Missing and null both read as empty.
    e.th = r.optInteger32("th", -128, 127);
    e.tl = r.optInteger32("tl", -128, 127);
    return e;
}

std::vector<CycleResult> cyclesOf(const Reader& r) {
    const QJsonArray a = r.array("cycles", 0, LineProtocol::kMaxBoards);
    std::vector<CycleResult> cycles;
    // Stops at the first bad cycle. What has been gathered by then is thrown away, since
    // decodeLine refuses the line once a problem is set.
    for (qsizetype i = 0; i < a.size() && r.ok(); ++i)
        cycles.push_back(cycleOf(r.item("cycles", a, i)));
    return cycles;
}

// A request's body by its type; empty (with the error) when the type is not one.
std::optional<LineRequestBody> requestOf(const QString& type, const Reader& r, ErrorReply::Code& code) {
    // A body that is returned counts only if r is still ok: each branch reads on past a problem
    // and leaves it to decodeLine to refuse the line. The code comes in as BadRequest and is
    // changed only for an unsupported protocol or an unknown type.
    if (type == u"hello") {
        HelloRequest h;
        h.protocol = r.integer32("protocol", 1, kInt32Max);
        h.client = r.string("client", false, LineProtocol::kMaxNameLength, true);
        // The other fields must have been read without a problem first. Otherwise, with a bad
        // client name, the code would say unsupported protocol while the text still spoke of the
        // name.
        if (r.ok() && h.protocol != LineProtocol::kVersion) {
            code = ErrorReply::Code::UnsupportedProtocol;
            r.fail("protocol", QStringLiteral("this holder speaks protocol %1").arg(LineProtocol::kVersion));
        }
        return h;
    }
    if (type == u"describe")
        return DescribeRequest{};
    if (type == u"watch") {
        WatchRequest w;
        // At least one address is needed, and 0 may stand alone for a point-to-point line's board.
        w.boards = addressesOf(r, "boards", 1, true);
        w.intervalMs = r.optInteger("interval_ms", kMinIntervalMs, kMaxIntervalMs);
        w.fromStart = r.optBoolean("from_start").value_or(false);
        w.pauseMs = r.optInteger("pause_ms", kMinIntervalMs, kMaxIntervalMs);
        // Two rhythms for one watch: which one the client meant is not for the holder to guess.
        if (w.intervalMs && w.pauseMs)
            r.fail("pause_ms", QStringLiteral("cannot go with interval_ms"));
        return w;
    }
    if (type == u"unwatch")
        return UnwatchRequest{};
    if (type == u"read")
        return ReadRequest{addressesOf(r, "boards", 1, true)};
    // Passing false rules out address 0: a scan takes only 128..255.
    if (type == u"scan")
        return ScanRequest{addressesOf(r, "addresses", 1, false)};
    if (type == u"set") {
        SetRequest s;
        s.board = static_cast<BoardAddress>(r.integer("board", 0, LinkSettings::kLastAddress));
        if (r.ok() && !validBoardAddress(s.board))
            r.fail("board", QStringLiteral("must be 0 or 128..255"));
        s.channel = r.integer32("channel", 0, 1);
        s.th = r.optInteger32("th", -128, 127);
        s.tl = r.optInteger32("tl", -128, 127);
        // Required, unlike th and tl; a set request without it is refused.
        s.basedOn = static_cast<uint64_t>(r.integer("based_on", 0, kMaxSequence));
        // Only asked while all is well: a malformed th or tl is empty too, and its own text
        // already says why.
        if (r.ok() && !s.th && !s.tl)
            r.fail("th", QStringLiteral("missing, as is tl: nothing to set"));
        return s;
    }
    // An empty result is the sign for an unknown type. The problem text stays empty, so decodeLine
    // must look at the result and not just at r.ok().
    code = ErrorReply::Code::UnknownRequest;
    return std::nullopt;
}

// The counterpart of requestOf with the same contract: a body counts only while r is ok, and an
// empty result means the type is unknown.
std::optional<LineReplyBody> replyOf(const QString& type, const Reader& r, ErrorReply::Code& code) {
    if (type == u"hello") {
        HelloReply h;
        h.protocol = r.integer32("protocol", 1, kInt32Max);
        h.program = r.string("program", true, LineProtocol::kMaxNameLength, true);
        h.pid = r.integer("pid", 1, kMaxPid);
        h.release = r.string("release", true, LineProtocol::kMaxNameLength, true);
        // As in requestOf, the code may change only when the protocol itself is the first problem.
        if (r.ok() && h.protocol != LineProtocol::kVersion) {
            code = ErrorReply::Code::UnsupportedProtocol;
            r.fail("protocol", QStringLiteral("this program speaks protocol %1").arg(LineProtocol::kVersion));
        }
        return h;
    }
    if (type == u"describe") {
        DescribeReply d;
        d.port = r.integer32("port", LinkSettings::kFirstPort, LinkSettings::kLastPort);
        d.device = r.string("device");
        d.baud = baudOf(r, "baud");
        d.mode = r.word("mode", kModeWords);
        // The minimum is 0 here, so a reply may list no boards at all, whereas the requests must
        // name at least one.
        d.boards = addressesOf(r, "boards", 0, true);
        d.periodMs = r.integer("period_ms", 0, kMaxIntervalMs);
        d.writes = r.boolean("writes");
        return d;
    }
    if (type == u"snapshot")
        return SnapshotReply{cyclesOf(r)};
    if (type == u"cycle")
        return CycleReply{cycleOf(r.object("cycle"))};
    if (type == u"threshold")
        return ThresholdReply{boardIdOf(r.object("board")), thresholdOf(r.object("result"))};
    if (type == u"events") {
        const QJsonArray a = r.array("events", 0, LineProtocol::kMaxEvents);
        EventsReply e;
        // Stops at the first bad event, because the whole line is refused then.
        for (qsizetype i = 0; i < a.size() && r.ok(); ++i)
            e.events.push_back(eventOf(r.item("events", a, i)));
        return e;
    }
    if (type == u"read")
        return ReadReply{cyclesOf(r)};
    if (type == u"scan-progress") {
        ScanProgressReply p;
        p.total = r.integer32("total", 0, static_cast<int32_t>(LineProtocol::kMaxBoards));
        p.asked = r.integer32("asked", 0, static_cast<int32_t>(LineProtocol::kMaxBoards));
        p.address = r.integer32("address", 0, LinkSettings::kLastAddress);
        // Both counts are within their own range by now; this compares them, so asked 3 of total 2
        // is refused and 2 of 2 passes.
        if (r.ok() && p.asked > p.total)
            r.fail("asked", QStringLiteral("is more than total"));
        if (r.ok() && !validBoardAddress(p.address))
            r.fail("address", QStringLiteral("must be 0 or 128..255"));
        return p;
    }
    if (type == u"scan-found")
        return ScanFoundReply{cycleOf(r.object("cycle"))};
    if (type == u"scan-done")
        return ScanDoneReply{r.string("why")};
    if (type == u"set-done")
        return SetDoneReply{thresholdOf(r.object("result"))};
    if (type == u"error")
        return ErrorReply{r.word("error", kErrorWords), r.string("text")};
    code = ErrorReply::Code::UnknownRequest;
    return std::nullopt;
}

// The common part of both directions: the length, the JSON object, its type and id.
template <typename Message, typename Body, typename BodyOf>
LineDecoded<Message> decodeLine(QByteArrayView line, qsizetype maxLength, BodyOf bodyOf) {
    // Ends with either a message or an error set. The id is filled in separately, so it can
    // accompany both.
    LineDecoded<Message> out;
    // Captures out by reference and returns a copy of it, so an id read earlier goes along with
    // the error.
    const auto refuse = [&out](ErrorReply::Code code, const QString& text) {
        out.error = ErrorReply{code, text};
        return out;
    };
    // The newline is optional and taken off before measuring, so it does not count towards the
    // limit. Only one is removed.
    if (line.endsWith('\n'))
        line.chop(1);
    // Checked before parsing, so the cost of an overlong line stays small. Its id is therefore
    // unknown, and the error goes out without one.
    if (line.size() > maxLength)
        return refuse(ErrorReply::Code::TooLong, QStringLiteral("a line may hold at most %1 bytes").arg(maxLength));
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &parsed);
    // Valid JSON is not enough: a list such as [1] at the top level is refused as well.
    if (parsed.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(ErrorReply::Code::BadRequest, QStringLiteral("a line must hold one JSON object"));
    const QJsonObject object = doc.object();
    QString why;
    // The reader and those made from it write into why, which is declared first so that it
    // outlives them.
    const Reader r(object, &why);
    // The id first, so that even an error answers the request it is about.
    out.id = r.optInteger("id", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    // A missing or null id is fine and stays empty; only one that is there and not a whole number
    // of 64 bits ends up here.
    if (!r.ok())
        return refuse(ErrorReply::Code::BadRequest, QStringLiteral("id: must be a whole number"));
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString())
        return refuse(ErrorReply::Code::BadRequest, QStringLiteral("type: missing"));
    ErrorReply::Code code = ErrorReply::Code::BadRequest;
    std::optional<Body> body = bodyOf(type.toString(), r, code);
    // Tested before r.ok(): for an unknown type no field has failed, so r is still ok, and the
    // dereference further down would hit an empty optional.
    if (!body)
        return refuse(code, QStringLiteral("type: no message of that type"));
    // The code is BadRequest unless bodyOf changed it, as it does for an unsupported protocol; why
    // holds the first problem, with the field's name.
    if (!r.ok())
        return refuse(code, why);
    out.message = Message{out.id, std::move(*body)};
    return out;
}

} // namespace

// Nothing is checked on this side: values out of range are written as they are and refused when
// the line is decoded.
QByteArray LineProtocol::encode(const LineRequest& request) {
    return lineOf(std::visit(RequestWriter{}, request.body), typeName(request.body), request.id);
}

QByteArray LineProtocol::encode(const LineReply& reply) {
    return lineOf(std::visit(ReplyWriter{}, reply.body), typeName(reply.body), reply.id);
}

// The direction has to be known by the caller, since "hello", "describe" and "read" name both a
// request and a reply, each with different fields. Each direction also has its own length limit.
LineDecoded<LineRequest> LineProtocol::decodeRequest(QByteArrayView line) {
    return decodeLine<LineRequest, LineRequestBody>(line, kMaxRequestLength, requestOf);
}

LineDecoded<LineReply> LineProtocol::decodeReply(QByteArrayView line) {
    return decodeLine<LineReply, LineReplyBody>(line, kMaxReplyLength, replyOf);
}

QString LineProtocol::errorWord(ErrorReply::Code code) {
    return wordOf(kErrorWords, code);
}

QString LineProtocol::typeName(const LineRequestBody& body) {
    // Indexed by the variant's position, so the order must follow LineRequestBody's alternatives,
    // and each name must be the one requestOf compares with. Too many names do not compile, but
    // too few do and leave null pointers at the end.
    static constexpr std::array<const char*, std::variant_size_v<LineRequestBody>> kNames{
        "hello", "describe", "watch", "unwatch", "read", "scan", "set"};
    return QString::fromLatin1(kNames[body.index()]);
}

QString LineProtocol::typeName(const LineReplyBody& body) {
    // The same rule for replies: the order of LineReplyBody's alternatives, with the names replyOf
    // compares with.
    static constexpr std::array<const char*, std::variant_size_v<LineReplyBody>> kNames{
        "hello", "describe",      "snapshot",   "cycle",     "threshold", "events",
        "read",  "scan-progress", "scan-found", "scan-done", "set-done",  "error"};
    return QString::fromLatin1(kNames[body.index()]);
}

} // namespace es1wr
