// watch's events: told on stderr in one form, and handed to the --on-event command.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/eventlog.h"

#include "cli/clilog.h"
#include "cli/eventcommand.h"
#include "monitor/outsidetext.h"

#include <algorithm>

namespace es1wr {

namespace {

QString quoted(const QString& value) {
    const bool plain = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c.unicode() > 0x20 && c != u'"' && c != u'\\' && c != u'=';
    }) && OutsideText::printable(value) == value;
    if (plain || value.isEmpty())
        return value;
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += OutsideText::printable(QStringView(&c, 1));
    }
    return out + u'"';
}

} // namespace

QString EventLog::line(const SensorEvent& event) {
    // The words keep to one line whatever a name holds; the details say it exactly.
    const QString text = OutsideText::printable(event.text());
    QStringList details;
    for (const auto& [key, value] : event.fields())
        details << key + u'=' + quoted(value);
    return text + QStringLiteral(": ") + details.join(u' ');
}

void EventLog::sensorEvents(const std::vector<SensorEvent>& events) {
    using Kind = SensorEvent::Kind;
    for (const SensorEvent& event : events) {
        const QString text = line(event);
        switch (event.kind) {
        case Kind::AlarmOn:
        case Kind::SensorGone:
        case Kind::SensorReplaced:
        case Kind::BoardSilent:
            qCWarning(lcCli).noquote() << text;
            break;
        case Kind::AlarmOff:
        case Kind::SensorBack:
        case Kind::BoardBack:
            qCInfo(lcCli).noquote() << text;
            break;
        }
        if (m_command)
            m_command->post(event);
    }
}

} // namespace es1wr
