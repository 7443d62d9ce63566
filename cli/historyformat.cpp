// The rows and events of the history as text for people, JSON (one object a line) or CSV (with a header line).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/historyformat.h"

#include "cli/fahrenheit.h"
#include "monitor/csvcell.h"
#include "monitor/sensortexts.h"

#include "cli/readingformat.h"

#include <QDateTime>
#include <QStringList>

namespace es1wr {

namespace {
using Format = CliOptions::Format;
const QString kNull = QStringLiteral("null");

// Values go in as JSON text already made: a string must come through ReadingFormat::jsonString()
// first, while a number, true, false or null goes in bare. {"channel", "1"} becomes "channel":1.
// Keys are not escaped, so they must be plain literals; the members keep the list's order.
QString json(const QList<std::pair<const char*, QString>>& fields) {
    QStringList members;
    for (const auto& [key, value] : fields)
        members << u'"' + QLatin1String(key) + QStringLiteral("\":") + value;
    return u'{' + members.join(u',') + u'}';
}
QString jsonBool(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// For numbers, which stay unquoted: an empty text would leave nothing after the colon, and the
// object would not parse.
QString orNull(const QString& v) {
    return v.isEmpty() ? kNull : v;
}
// Tests before quoting, since an empty text once quoted is "" and no longer empty.
QString stringOrNull(const QString& v) {
    return v.isEmpty() ? kNull : ReadingFormat::jsonString(v);
}
} // namespace

// People read local time; files get UTC.
QString HistoryFormat::time(qint64 msecs) const {
    // The stored count is milliseconds since the epoch, so it is read as UTC whatever the
    // machine's time zone. In a file, 0 becomes 1970-01-01T00:00:00.000Z; the text form drops the
    // milliseconds.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    return m_format == Format::Text ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    : t.toString(Qt::ISODateWithMs);
}

// The number alone, without its unit: each caller has to print the unit that m_fahrenheit chooses.
QString HistoryFormat::temperature(double celsius) const {
    return SensorTexts::number(m_fahrenheit ? Fahrenheit::fromCelsius(celsius) : celsius);
}

// Empty for text and JSON, which have no header. The names stand in the order in which row() lists
// its fields; a column added or moved here has to change there too.
QString HistoryFormat::rowHeader() const {
    return m_format == Format::Csv
               ? QStringLiteral("time,device,address,channel,present,rom,temperature,unit,alarm,th,tl,name,board_name")
               : QString();
}

QString HistoryFormat::row(const HistoryRow& r) const {
    // Address 0 stands for no address: an empty CSV cell, null in JSON, and no "@" part in the
    // text.
    const QString address = r.board.address ? QString::number(r.board.address) : QString();
    const QString unit = m_fahrenheit ? QStringLiteral("F") : QStringLiteral("C");
    // An absent sensor has no measured values: they are left empty here, so that a stored number
    // is not printed as a reading.
    const QString temp = r.present ? temperature(r.celsius) : QString();
    // Thresholds are whole °C, printed as integers unless °F is asked for: 30 becomes 30 * 9 / 5 +
    // 32 = 86.
    const QString th = r.present ? (m_fahrenheit ? temperature(r.th) : QString::number(r.th)) : QString();
    const QString tl = r.present ? (m_fahrenheit ? temperature(r.tl) : QString::number(r.tl)) : QString();
    const QString name = r.present ? m_names->sensor(r.rom) : QString();
    const QString board = boardName(r.board);
    switch (m_format) {
    case Format::Csv:
        // Channels count from 0 inside and from 1 in print. The alarm cell has three states: 1, 0,
        // and empty when no sensor was there to raise one. The unit is filled in even then.
        return QStringList{time(r.msecs),
                           CsvCell::text(r.board.device),
                           address,
                           QString::number(r.channel + 1),
                           r.present ? QStringLiteral("1") : QStringLiteral("0"),
                           CsvCell::text(r.rom),
                           temp,
                           unit,
                           r.present ? (r.alarm ? QStringLiteral("1") : QStringLiteral("0")) : QString(),
                           th,
                           tl,
                           CsvCell::text(name),
                           CsvCell::text(board)}
            .join(u',');
    case Format::Json:
        // Unlike the CSV, the ROM code is null when the sensor is absent, whatever the row holds.
        return json({{"time", ReadingFormat::jsonString(time(r.msecs))},
                     {"device", ReadingFormat::jsonString(r.board.device)},
                     {"address", orNull(address)},
                     {"channel", QString::number(r.channel + 1)},
                     {"present", jsonBool(r.present)},
                     {"rom", r.present ? ReadingFormat::jsonString(r.rom) : kNull},
                     {"temperature", orNull(temp)},
                     {"unit", ReadingFormat::jsonString(unit)},
                     {"alarm", r.present ? jsonBool(r.alarm) : kNull},
                     {"th", orNull(th)},
                     {"tl", orNull(tl)},
                     {"name", stringOrNull(name)},
                     {"board_name", stringOrNull(board)}});
    case Format::Text:
        break;
    }
    const QString where = r.board.device + (address.isEmpty() ? QString() : u'@' + address) +
                          (board.isEmpty() ? QString() : QStringLiteral(" (") + board + u')') +
                          QStringLiteral(" channel %1").arg(r.channel + 1);
    if (!r.present)
        return QStringLiteral("%1  %2: no sensor").arg(time(r.msecs), where);
    const QString u = m_fahrenheit ? QStringLiteral(" °F") : QStringLiteral(" °C");
    // One arg() call with all the texts replaces the markers in a single pass, so a "%1" inside a
    // name or device stays as it is. Chained calls would replace it. %6, the unit, is used three
    // times.
    return QStringLiteral("%1  %2: %3%4  %5%6  TH %7%6  TL %8%6%9")
        .arg(time(r.msecs), where, name.isEmpty() ? QString() : name + QStringLiteral("  "), r.rom, temp, u, th, tl,
             r.alarm ? QStringLiteral("  alarm") : QString());
}

QString HistoryFormat::eventHeader() const {
    return m_format == Format::Csv ? QStringLiteral("time,device,address,channel,event,detail,name,board_name")
                                   : QString();
}

QString HistoryFormat::event(const HistoryEvent& e) const {
    const QString address = e.board.address ? QString::number(e.board.address) : QString();
    // An event without a channel concerns the board as a whole. The test is on the optional, not
    // its value, so channel 0 still counts and prints as 1.
    const QString channel = e.channel ? QString::number(*e.channel + 1) : QString();
    // The store's words ("sensor gone") stay in the store; printed, an event has the name watch gives it.
    const QString kind = HistoryEvent::eventName(e.kind);
    // A sensor's events carry its ROM code: the name is that sensor's.
    const QString name = e.channel ? m_names->sensor(e.detail) : QString();
    const QString board = boardName(e.board);
    switch (m_format) {
    case Format::Csv:
        // The same order as eventHeader().
        return QStringList{
            time(e.msecs),       CsvCell::text(e.board.device), address, channel, kind, CsvCell::text(e.detail),
            CsvCell::text(name), CsvCell::text(board)}
            .join(u',');
    case Format::Json:
        return json({{"time", ReadingFormat::jsonString(time(e.msecs))},
                     {"device", ReadingFormat::jsonString(e.board.device)},
                     {"address", orNull(address)},
                     {"channel", orNull(channel)},
                     {"event", ReadingFormat::jsonString(kind)},
                     {"detail", stringOrNull(e.detail)},
                     {"name", stringOrNull(name)},
                     {"board_name", stringOrNull(board)}});
    case Format::Text:
        break;
    }
    // Text joins the name to the detail; CSV and JSON keep them in separate fields.
    const QString detail = name.isEmpty() ? e.detail : e.detail + QStringLiteral(", ") + name;
    return QStringLiteral("%1  %2%3%4%5: %6%7")
        .arg(time(e.msecs), e.board.device, address.isEmpty() ? QString() : u'@' + address,
             board.isEmpty() ? QString() : QStringLiteral(" (") + board + u')',
             channel.isEmpty() ? QString() : QStringLiteral(" channel ") + channel, kind,
             detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')');
}

} // namespace es1wr
