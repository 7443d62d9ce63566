// Readings and scanned boards as text for people, JSON (one object a line) or CSV (with a header line).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/readingformat.h"

#include "cli/fahrenheit.h"
#include "monitor/csvcell.h"
#include "monitor/sensortexts.h"

#include <QStringList>

namespace es1wr {

namespace {
using Format = CliOptions::Format;

QString hexByte(uint8_t b) {
    return QString::asprintf("%02x", b);
}
QString flag(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
QString jsonBool(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
const QString kNull = QStringLiteral("null");
// A name in a line for people, after what it names: "channel 1  (Freezer)  10-000801523ba2".
QString named(const QString& name) {
    return name.isEmpty() ? QString() : u'(' + name + QStringLiteral(")  ");
}
} // namespace

QString ReadingFormat::jsonString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QString::asprintf("\\u%04x", c.unicode());
        else
            out += c;
    }
    return out + u'"';
}

// Numbers are written with QString::number: a full stop whatever the user's locale.
QString ReadingFormat::temperature(double celsius) const {
    return SensorTexts::number(m_fahrenheit ? Fahrenheit::fromCelsius(celsius) : celsius);
}

QString ReadingFormat::release(const CycleResult& cycle) const {
    return cycle.board.release ? SensorTexts::release(cycle.board.release->tens, cycle.board.release->units)
                               : QString();
}

QString ReadingFormat::readingHeader() const {
    // The names come last: a script that reads the columns by their place reads the same ones as before.
    return m_format == Format::Csv ? QStringLiteral("time,address,release,channel,present,rom,crc,temperature,unit,"
                                                    "alarm,th,tl,resolution,name,board_name")
                                   : QString();
}

QString ReadingFormat::reading(const CycleResult& cycle, const SensorReading& r, bool withTime) const {
    const bool bus = cycle.link.masterSlave();
    const QString address = bus ? QString::number(cycle.link.slaveAddress) : QString();
    const QString channel = QString::number(r.channel + 1);
    const QString time = r.time.toUTC().toString(Qt::ISODateWithMs);
    const QString unit = m_fahrenheit ? QStringLiteral("F") : QStringLiteral("C");
    const QString rom = r.present ? r.rom.name() : QString();
    const QString crc = r.present ? hexByte(r.rom.bytes[7]) : QString();
    const bool hasTemperature = r.hasTemperature();
    const QString temp = hasTemperature ? temperature(r.celsius()) : QString();
    // The step of the temperature (in its unit): 1/16 °C by a DS18S20's counts, or its register's half degrees when
    // the counts are not valid; a DS18B20's by its resolution.
    const QString resolution =
        hasTemperature
            ? SensorTexts::number(m_fahrenheit ? Fahrenheit::celsiusDifference(r.resolution()) : r.resolution())
            : QString();
    // Thresholds are whole degrees Celsius in the sensor; in °F they get the one decimal the conversion needs.
    const QString th = r.present ? (m_fahrenheit ? temperature(r.th()) : QString::number(r.th())) : QString();
    const QString tl = r.present ? (m_fahrenheit ? temperature(r.tl()) : QString::number(r.tl())) : QString();
    const QString rel = release(cycle);
    const QString name = r.present ? r.name : QString();

    switch (m_format) {
    case Format::Csv:
        return QStringList{time,
                           address,
                           CsvCell::text(rel),
                           channel,
                           flag(r.present),
                           rom,
                           crc,
                           temp,
                           unit,
                           r.alarmKnown() ? flag(r.alarmOn()) : QString(),
                           th,
                           tl,
                           resolution,
                           CsvCell::text(name),
                           CsvCell::text(cycle.boardName)}
            .join(u',');
    case Format::Json: {
        const auto orNull = [](const QString& v) { return v.isEmpty() ? kNull : v; };
        const auto stringOrNull = [](const QString& v) { return v.isEmpty() ? kNull : jsonString(v); };
        const QList<std::pair<const char*, QString>> fields{
            {"time", jsonString(time)},
            {"address", orNull(address)},
            {"release", stringOrNull(rel)},
            {"channel", channel},
            {"present", jsonBool(r.present)},
            {"rom", stringOrNull(rom)},
            {"crc", stringOrNull(crc)},
            {"temperature", orNull(temp)},
            {"unit", jsonString(unit)},
            {"alarm", r.alarmKnown() ? jsonBool(r.alarmOn()) : kNull},
            {"th", orNull(th)},
            {"tl", orNull(tl)},
            {"resolution", orNull(resolution)},
            {"name", stringOrNull(name)},
            {"board_name", stringOrNull(cycle.boardName)},
        };
        QStringList members;
        for (const auto& [key, value] : fields)
            members << u'"' + QLatin1String(key) + QStringLiteral("\":") + value;
        return u'{' + members.join(u',') + u'}';
    }
    case Format::Text:
        break;
    }
    QString line = withTime ? time + QStringLiteral("  ") : QString();
    if (bus)
        line += QStringLiteral("board %1  ").arg(address) + named(cycle.boardName);
    line += QStringLiteral("channel %1  ").arg(channel);
    if (!r.present)
        return line + QStringLiteral("no sensor");
    line += named(name);
    const QString degrees = m_fahrenheit ? QStringLiteral(" °F") : QStringLiteral(" °C");
    line += rom + QStringLiteral("  ");
    line += hasTemperature    ? temp + degrees
            : r.temperature() ? QStringLiteral("no temperature yet")
                              : SensorTexts::family(r.rom) + QStringLiteral(": no thermometer this program reads");
    if (hasTemperature && !r.fullResolution())
        line += QStringLiteral(" (to %1%2: the sensor's counts are not valid)").arg(resolution, degrees);
    line += QStringLiteral("  TH %1  TL %2").arg(th + degrees, tl + degrees);
    // The board's alarm answer; a clear flag before the first conversion says nothing yet.
    switch (r.alarm) {
    case SensorReading::Alarm::On:
        return line + QStringLiteral("  ALARM");
    case SensorReading::Alarm::Off:
        return line + QStringLiteral("  no alarm");
    case SensorReading::Alarm::NotRead:
        break;
    }
    // A device that is no thermometer has no alarm to wait for.
    if (!r.temperature())
        return line;
    return line + QStringLiteral("  ") + SensorTexts::alarm(SensorReading::Alarm::NotRead);
}

QString ReadingFormat::boardHeader() const {
    return m_format == Format::Csv
               ? QStringLiteral("address,release,rom1,crc1,rom2,crc2,present1,present2,name,name1,name2")
               : QString();
}

QString ReadingFormat::scanIncomplete(const QString& reason, std::optional<int> next, qsizetype notAsked) const {
    switch (m_format) {
    case Format::Csv: {
        // The board columns stay empty: no address is no board.
        QStringList row(11);
        row[8] = CsvCell::text(QStringLiteral("scan incomplete: ") + reason);
        return row.join(u',');
    }
    case Format::Json:
        return QStringLiteral("{\"scan\":\"incomplete\",\"reason\":%1,\"next_address\":%2,\"not_asked\":%3}")
            .arg(jsonString(reason), next ? QString::number(*next) : kNull)
            .arg(notAsked);
    case Format::Text:
        break;
    }
    return QStringLiteral("scan incomplete: ") + reason;
}

QString ReadingFormat::board(const CycleResult& cycle) const {
    const QString address = QString::number(cycle.link.slaveAddress);
    const QString rel = release(cycle);
    QStringList csv{address, CsvCell::text(rel)};
    QStringList csvPresent; // 1, 0, or empty for a sensor not read (as JSON's null): never taken for no sensor
    QStringList csvNames{CsvCell::text(cycle.boardName)};
    QStringList json;
    QString text = address + QStringLiteral("  ") + named(cycle.boardName) + QStringLiteral("firmware ") +
                   (rel.isEmpty() ? QStringLiteral("?") : rel);
    for (int channel = 0; channel < 2; ++channel) {
        // A board that does not answer shows nothing of its lines (the result holds them as absent).
        const auto& r = cycle.answering() ? cycle.readings[static_cast<size_t>(channel)] : std::nullopt;
        const bool present = r && r->present;
        const QString rom = present ? r->rom.name() : QString();
        const QString crc = present ? hexByte(r->rom.bytes[7]) : QString();
        const QString name = present ? r->name : QString();
        csv << rom << crc;
        csvPresent << (r ? flag(present) : QString());
        csvNames << CsvCell::text(name);
        // A sensor whose read failed (or of a board that did not answer) is neither named nor called absent.
        json << QStringLiteral("{\"channel\":%1,\"present\":%2,\"rom\":%3,\"crc\":%4,\"name\":%5}")
                    .arg(channel + 1)
                    .arg(r ? jsonBool(present) : kNull, present ? jsonString(rom) : kNull,
                         present ? jsonString(crc) : kNull, name.isEmpty() ? kNull : jsonString(name));
        text += QStringLiteral("  channel %1 ").arg(channel + 1) +
                (present ? (name.isEmpty() ? rom : rom + QStringLiteral(" (") + name + u')')
                 : r     ? QStringLiteral("no sensor")
                         : QStringLiteral("not read"));
    }
    switch (m_format) {
    case Format::Csv:
        return (csv + csvPresent + csvNames).join(u',');
    case Format::Json:
        return QStringLiteral("{\"address\":%1,\"release\":%2,\"name\":%3,\"sensors\":[%4]}")
            .arg(address, rel.isEmpty() ? kNull : jsonString(rel),
                 cycle.boardName.isEmpty() ? kNull : jsonString(cycle.boardName), json.join(u','));
    case Format::Text:
        break;
    }
    return text;
}

} // namespace es1wr
