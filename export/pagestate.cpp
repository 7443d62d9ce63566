// What the page shows of the line: the latest state of every board the watch polls, as JSON and as HTML.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/pagestate.h"

#include "monitor/cycleresult.h"
#include "monitor/sensortexts.h"

#include "es1wr/version.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace es1wr {

namespace {

// Keeps one record per polled board and turns it into a JSON object and an HTML fragment as soon
// as it changes. The constructor renders the boards as not yet polled; cycle() updates the
// matching record and renders it again; json(), boardJson() and html() put the stored pieces
// together. A sensor's JSON is made first, and the HTML takes its temperature, alarm and status
// from it, so the two agree. There is no lock here: cycle() must not run while another thread
// reads the records.
QJsonValue text(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}
// An invalid time gives an empty string, which text() turns into null. A valid one is converted to
// UTC first, so the result ends in Z whatever zone it came in.
QString isoTime(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}
// As the page shows a time before its script makes it local: "2026-12-18 02:03:04 UTC".
QString shownTime(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}
// The words continue a sentence about the sensor, and sensorJson() may append to them, so they end
// without a full stop.
QString failureText(ReadFailure f) {
    switch (f) {
    case ReadFailure::NoReply:
        return QStringLiteral("its last read got no whole reply");
    case ReadFailure::BadCrc:
        return QStringLiteral("its last read failed its CRC");
    case ReadFailure::Impossible:
        return QStringLiteral("its last read held no temperature it can measure");
    }
    return {};
}

} // namespace

// One pass over the source text: the ampersand of an entity just written is not looked at again,
// as it could be with one replacement after another. Both quotes are covered because render() also
// puts escaped text into attributes.
QString PageState::escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Rendering here makes json() and html() complete before the first cycle, with every board
// "waiting". The order of the list becomes the index that lastChanged(), board() and boardJson()
// share; no board is added or moved later.
PageState::PageState(const QList<LinkSettings>& boards, bool history) : m_history(history) {
    for (const LinkSettings& link : boards) {
        Board b;
        b.id = BoardId::of(link);
        render(b);
        m_boards.push_back(std::move(b));
    }
}

void PageState::cycle(const CycleResult& result) {
    // Cleared before the search, so that a result for a board not on the page leaves -1 and not
    // the index of an earlier cycle.
    m_lastChanged = -1;
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        Board& b = m_boards[i];
        if (!b.id.sameKey(result.id))
            continue;
        // Only the key has to match; the rest of the id is taken from the result, which can name
        // the device where the link settings did not.
        b.id = result.id;
        b.name = result.boardName;
        b.seen = true;
        b.answering = result.answering();
        // A result without a valid time gets the present one, so a board that was seen has a valid
        // time, and so has its last answer.
        b.time = result.board.time.isValid() ? result.board.time : QDateTime::currentDateTimeUtc();
        // A silent board keeps its release, readings, failures and time of last answer. The page
        // goes on showing them as old, and sensorJson() tests for silence before it looks at a
        // kept failure.
        if (b.answering) {
            b.answered = b.time;
            if (result.board.release)
                b.release = result.board.release;
            for (std::size_t c = 0; c < 2; ++c) {
                // The failure is overwritten even with nothing, which clears that of the cycle
                // before; the reading is replaced only by a new one. After a good 21.5 and then a
                // bad CRC, last still holds 21.5 while failure says why it is old.
                b.failure[c] = result.failures[c];
                if (result.readings[c])
                    b.last[c] = result.readings[c];
            }
        }
        render(b);
        m_lastChanged = static_cast<int>(i);
        return;
    }
}

// Every key is there in every state, with null for what is not known. Without a reading, time and
// present are null too; with a reading of an absent sensor, present is false and the ROM,
// temperature and thresholds are null.
QJsonObject PageState::sensorJson(const Board& b, int channel) const {
    const auto c = static_cast<std::size_t>(channel);
    const std::optional<SensorReading>& r = b.last[c];
    const bool bus = b.id.masterSlave();
    const QString release = b.release ? SensorTexts::release(b.release->tens, b.release->units) : QString();
    QJsonObject o{
        {QStringLiteral("channel"), channel + 1},
        {QStringLiteral("address"), bus ? QJsonValue(b.id.address) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("release"), text(release)},
        {QStringLiteral("board_name"), text(b.name)},
        {QStringLiteral("unit"), QStringLiteral("C")},
    };
    const bool present = r && r->present;
    const bool temperature = r && r->hasTemperature();
    o.insert(QStringLiteral("time"), r ? text(isoTime(r->time)) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("present"), r ? QJsonValue(r->present) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("rom"), present ? QJsonValue(r->rom.name()) : QJsonValue(QJsonValue::Null));
    // The last of the eight ROM bytes is the CRC of the seven before it. Two digits are kept, so a
    // byte of 5 gives "05".
    o.insert(QStringLiteral("crc"),
             present ? QJsonValue(QString::asprintf("%02x", r->rom.bytes[7])) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("temperature"), temperature ? QJsonValue(r->celsius()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("resolution"), temperature ? QJsonValue(r->resolution()) : QJsonValue(QJsonValue::Null));
    // Null while the alarm is not known, which a client must tell apart from false, an alarm known
    // to be off.
    o.insert(QStringLiteral("alarm"), r && r->alarmKnown() ? QJsonValue(r->alarmOn()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("th"), present ? QJsonValue(r->th()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("tl"), present ? QJsonValue(r->tl()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("name"), present ? text(r->name) : QJsonValue(QJsonValue::Null));

    // What the page says of it in words, and whether the values are this cycle's.
    QString state = QStringLiteral("reading");
    QString status;
    bool current = b.answering && !b.failure[c];
    // The first match wins, from the board down to the sensor, so kept data does not pass for
    // news: a channel that failed its CRC before the board went silent is "silent", not "failed".
    // When nothing matches, the state stays "reading" and the empty status becomes null.
    if (!b.seen) {
        state = QStringLiteral("not_read");
        status = QStringLiteral("not read yet");
    } else if (!b.answering) {
        state = QStringLiteral("silent");
        status = QStringLiteral("the board does not answer");
    } else if (b.failure[c]) {
        state = QStringLiteral("failed");
        status = failureText(*b.failure[c]);
    } else if (!r) {
        state = QStringLiteral("not_read");
        status = QStringLiteral("not read yet");
    } else if (!r->present) {
        state = QStringLiteral("absent");
        status = QStringLiteral("no sensor");
    } else if (!r->temperature()) {
        state = QStringLiteral("no_thermometer");
        status = SensorTexts::family(r->rom) + QStringLiteral(": no thermometer this program reads");
    } else if (!r->converted) {
        state = QStringLiteral("converting");
        status = QStringLiteral("no temperature yet");
    }
    // Added only where there are old values to speak of: a silent board read before gives "the
    // board does not answer: the values are those last read", one without a reading just the first
    // half.
    if (r && !current && state != QStringLiteral("not_read"))
        status += QStringLiteral(": the values are those last read");
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("status"), text(status));
    o.insert(QStringLiteral("current"), current);
    return o;
}

// Works from the record alone, as the constructor calls it before the board is in m_boards. All
// fields must be set before the call, and the sensors' JSON must exist before the HTML that reads
// it.
void PageState::render(Board& b) const {
    const bool bus = b.id.masterSlave();
    const QString release = b.release ? SensorTexts::release(b.release->tens, b.release->units) : QString();
    const QString state = !b.seen       ? QStringLiteral("waiting")
                          : b.answering ? QStringLiteral("answering")
                                        : QStringLiteral("silent");
    const QString status = !b.seen       ? QStringLiteral("not polled yet")
                           : b.answering ? QStringLiteral("answers")
                                         : QStringLiteral("does not answer");
    QJsonArray sensors;
    for (int channel = 0; channel < 2; ++channel)
        sensors.append(sensorJson(b, channel));
    b.json = QJsonObject{
        {QStringLiteral("key"), b.id.key()},
        {QStringLiteral("address"), bus ? QJsonValue(b.id.address) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("name"), text(b.name)},
        {QStringLiteral("release"), text(release)},
        {QStringLiteral("state"), state},
        {QStringLiteral("status"), status},
        {QStringLiteral("time"), text(isoTime(b.time))},
        {QStringLiteral("answered"), text(isoTime(b.answered))},
        {QStringLiteral("sensors"), sensors},
    };

    // The same as the page's script makes of the JSON (page.js): the values are there without it.
    const QString key = escaped(b.id.key());
    QString h = QStringLiteral("<section class=\"board %1\" id=\"board-%2\" data-key=\"%2\">\n").arg(state, key);
    // Both texts go into a single arg() call, which fills the markers in one pass, so a board name
    // that contains "%2" is shown as it is.
    h += QStringLiteral("<h2><span class=\"bname\">%1</span> <span class=\"baddr\">%2</span></h2>\n")
             .arg(escaped(b.name), escaped(bus ? b.id.name() : QStringLiteral("point to point")));
    QString line = QStringLiteral("firmware ") + (release.isEmpty() ? QStringLiteral("?") : escaped(release)) +
                   QStringLiteral(" · <strong>") + status + QStringLiteral("</strong>");
    // Only for a board that is silent now but has answered before; one that has been silent from
    // the start has no time to show.
    if (b.seen && !b.answering && b.answered.isValid())
        line += QStringLiteral(" · last answered <time datetime=\"%1\">%2</time>")
                    .arg(isoTime(b.answered), shownTime(b.answered));
    h += QStringLiteral("<p class=\"bstate\">%1</p>\n<div class=\"sensors\">\n").arg(line);
    for (int channel = 0; channel < 2; ++channel) {
        const QJsonObject s = sensors[channel].toObject();
        const std::optional<SensorReading>& r = b.last[static_cast<std::size_t>(channel)];
        const bool present = r && r->present;
        const bool current = s.value(QStringLiteral("current")).toBool();
        // The added classes bring their own leading space. A board not polled yet is neither
        // current nor present, so its first channel gets "sensor ch1 old absent".
        h += QStringLiteral("<article class=\"sensor ch%1%2%3\" data-channel=\"%1\">\n")
                 .arg(channel + 1)
                 .arg(current ? QString() : QStringLiteral(" old"), present ? QString() : QStringLiteral(" absent"));
        // The name goes in last, because chained arg() calls search the result of the one before:
        // put in first, a "%2" within it would be taken for a marker.
        h += QStringLiteral("<h3>1-Wire n. %1 <span class=\"sname\">%2</span></h3>\n<div class=\"live\">")
                 .arg(channel + 1)
                 .arg(present ? escaped(r->name) : QString());
        if (present) {
            // Null is no number and gives the dash, while a true 0 °C is still shown as a
            // temperature.
            const QJsonValue t = s.value(QStringLiteral("temperature"));
            h += QStringLiteral("<p class=\"temp\">%1</p>")
                     .arg(t.isDouble() ? SensorTexts::number(t.toDouble()) + QStringLiteral(" °C")
                                       : QStringLiteral("–"));
            const QJsonValue alarm = s.value(QStringLiteral("alarm"));
            const QString alarmClass = alarm.isBool() ? (alarm.toBool() ? QStringLiteral("on") : QStringLiteral("off"))
                                                      : QStringLiteral("unknown");
            h += QStringLiteral("<dl><dt>ROM code</dt><dd class=\"rom\">%1</dd>"
                                "<dt>Alarm</dt><dd class=\"alarm %2\">%3</dd>"
                                "<dt>TH</dt><dd class=\"th\">%4 °C</dd><dt>TL</dt><dd class=\"tl\">%5 °C</dd>"
                                "<dt>Read</dt><dd class=\"read\"><time datetime=\"%6\">%7</time></dd></dl>")
                     .arg(r->rom.name(), alarmClass,
                          alarm.isBool() ? (alarm.toBool() ? QStringLiteral("on") : QStringLiteral("off"))
                                         : QStringLiteral("not read yet"),
                          QString::number(r->th()), QString::number(r->tl()), isoTime(r->time), shownTime(r->time));
        }
        const QString words = s.value(QStringLiteral("status")).toString();
        if (!words.isEmpty())
            h += QStringLiteral("<p class=\"status\">%1</p>").arg(escaped(words));
        h += QStringLiteral("</div>\n<div class=\"chart\"></div>\n</article>\n");
    }
    h += QStringLiteral("</div>\n</section>\n");
    b.html = h.toUtf8();
}

// The index must be from 0 to boards() - 1 and is not checked, so a caller has to rule out the -1
// of lastChanged() first. The compact form has no line breaks, which lets the result stand on one
// data line of an event.
QByteArray PageState::boardJson(int index) const {
    return QJsonDocument(m_boards[static_cast<std::size_t>(index)].json).toJson(QJsonDocument::Compact);
}

QByteArray PageState::json() const {
    QJsonArray boards;
    for (const Board& b : m_boards)
        boards.append(b.json);
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral(ES1WR_VERSION)},
                                     {QStringLiteral("history"), m_history},
                                     {QStringLiteral("boards"), boards}})
        .toJson(QJsonDocument::Compact);
}

QByteArray PageState::html() const {
    QByteArray page = QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                        "<title>es1wr</title>\n<link rel=\"stylesheet\" href=\"/page.css\">\n");
    // Deferred scripts run in document order, so the chart library has to come before page.js to
    // be there when that runs.
    if (m_history)
        page += "<script src=\"/chart.js\" defer></script>\n";
    page += "<script src=\"/page.js\" defer></script>\n</head>\n<body>\n<header><h1>es1wr</h1>"
            "<p id=\"connection\">as the page was loaded</p>";
    if (m_history)
        page += "<p id=\"ranges\" hidden>History: <button data-range=\"hour\" aria-pressed=\"true\">1 h</button>"
                "<button data-range=\"day\" aria-pressed=\"false\">24 h</button>"
                "<button data-range=\"week\" aria-pressed=\"false\">7 d</button></p>";
    page += "</header>\n<main id=\"boards\"";
    page += m_history ? " data-history=\"1\">\n" : ">\n";
    for (const Board& b : m_boards)
        page += b.html;
    page += "</main>\n<footer>es1wr-cli " ES1WR_VERSION
            " · read-only · <a href=\"/api/v1/boards\">/api/v1/boards</a></footer>\n</body></html>\n";
    return page;
}

} // namespace es1wr
