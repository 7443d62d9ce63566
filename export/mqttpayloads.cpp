// What the MQTT exporter publishes, as JSON: a channel's state, a threshold command's result, and the Home
// Assistant discovery configs of a board's entities.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttpayloads.h"

#include "monitor/sensortexts.h"

#include "es1wr/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace es1wr {

namespace {
// One spelling for the JSON payloads built here, on a single line without padding. QJsonObject
// keeps its keys sorted, so the order in which the members are listed below does not show in the
// output.
QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// HA renders "None" as no value (unknown), which is what a null field means.
const QString kTemperature = QStringLiteral("{{ value_json.temperature }}");
// The test for none has to come first: a null alarm counts as false in a template, so without it a
// sensor whose alarm is not known yet would show as OFF instead of unknown.
const QString kAlarm =
    QStringLiteral("{% if value_json.alarm is none %}None{% elif value_json.alarm %}ON{% else %}OFF{% endif %}");
} // namespace

// Builds the one JSON object that the entities of a channel share. The keys are a contract with
// discovery(), whose templates pick temperature, alarm, th, tl, rom, present and time out of it by
// name, so a key renamed here must be renamed there too. A default QJsonValue is null, which keeps
// each key in the object even when there is no value.
QByteArray MqttPayloads::state(const SensorReading& r) {
    const bool value = r.hasTemperature();
    QJsonObject o{
        {QStringLiteral("time"), r.time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("present"), r.present},
        {QStringLiteral("rom"), r.present ? QJsonValue(r.rom.name()) : QJsonValue()},
        {QStringLiteral("temperature"), value ? QJsonValue(r.celsius()) : QJsonValue()},
        {QStringLiteral("alarm"), r.alarmKnown() ? QJsonValue(r.alarmOn()) : QJsonValue()},
        {QStringLiteral("th"), r.present ? QJsonValue(r.th()) : QJsonValue()},
        {QStringLiteral("tl"), r.present ? QJsonValue(r.tl()) : QJsonValue()},
        // The temperature's step: 0.0625, up to 0.5 by the sensor's resolution or a DS18S20's counts.
        {QStringLiteral("resolution"), value ? QJsonValue(r.resolution()) : QJsonValue()},
        {QStringLiteral("name"), r.present && !r.name.isEmpty() ? QJsonValue(r.name) : QJsonValue()},
    };
    return compact(o);
}

// Unlike state(), which writes null, this leaves out what is not known, since plain text has no
// null. A present sensor that has not converted and whose alarm is unknown gives present, rom, th
// and tl.
std::vector<std::pair<QString, QByteArray>> MqttPayloads::values(const SensorReading& r) {
    const auto flag = [](bool b) { return b ? QByteArray("true") : QByteArray("false"); };
    std::vector<std::pair<QString, QByteArray>> out{{QStringLiteral("present"), flag(r.present)}};
    // The getters below describe a sensor, so an empty line ends here with the single pair present
    // = false.
    if (!r.present)
        return out;
    out.emplace_back(QStringLiteral("rom"), r.rom.name().toUtf8());
    if (r.hasTemperature())
        out.emplace_back(QStringLiteral("temperature"), SensorTexts::number(r.celsius()).toUtf8());
    // An unknown alarm must not be sent as false, which would read as a sensor within its
    // thresholds.
    if (r.alarmKnown())
        out.emplace_back(QStringLiteral("alarm"), flag(r.alarmOn()));
    out.emplace_back(QStringLiteral("th"), QByteArray::number(r.th()));
    out.emplace_back(QStringLiteral("tl"), QByteArray::number(r.tl()));
    return out;
}

// The outcome decides which keys are sent: written has th and tl, unchanged and not_written have
// those and a reason, refused and dropped a reason alone. A reader must therefore look at outcome
// before it expects th or tl.
QByteArray MqttPayloads::result(const ThresholdResult& r) {
    switch (r.outcome) {
    case ThresholdResult::Outcome::Written:
        return compact({{QStringLiteral("outcome"), QStringLiteral("written")},
                        {QStringLiteral("th"), r.th},
                        {QStringLiteral("tl"), r.tl}});
    case ThresholdResult::Outcome::Refused:
        return refused(r.reason);
    case ThresholdResult::Outcome::Unchanged:
        return compact({{QStringLiteral("outcome"), QStringLiteral("unchanged")},
                        {QStringLiteral("th"), r.th},
                        {QStringLiteral("tl"), r.tl},
                        {QStringLiteral("reason"), r.reason}});
    case ThresholdResult::Outcome::NotWritten:
        return compact({{QStringLiteral("outcome"), QStringLiteral("not_written")},
                        {QStringLiteral("th"), r.th},
                        {QStringLiteral("tl"), r.tl},
                        {QStringLiteral("reason"), r.reason}});
    // Leaves the switch for the return below it, so that every path returns a payload. Having no
    // default lets the compiler warn when an outcome is added without a case.
    case ThresholdResult::Outcome::Dropped:
        break;
    }
    return compact({{QStringLiteral("outcome"), QStringLiteral("dropped")}, {QStringLiteral("reason"), r.reason}});
}

QByteArray MqttPayloads::refused(const QString& reason) {
    return compact({{QStringLiteral("outcome"), QStringLiteral("refused")}, {QStringLiteral("reason"), reason}});
}

// Collects the messages in order and sends nothing itself. Each channel gives six: temperature,
// alarm, and for both TH and TL one config and one deletion, so a board gives twelve whatever
// allowSet says.
QList<MqttPayloads::Message> MqttPayloads::discovery(const MqttTopics& topics, const QString& board,
                                                     const QString& deviceName,
                                                     const std::optional<FirmwareRelease>& release, bool allowSet,
                                                     const std::array<QString, 2>& sensorNames) {
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{topics.deviceId(board)}},
                       {QStringLiteral("name"), deviceName},
                       {QStringLiteral("manufacturer"), QStringLiteral("MKX")},
                       {QStringLiteral("model"), QStringLiteral("Q/S52 with two DS18S20")}};
    // With an unknown release the key is left out altogether, so no made-up version reaches the
    // device page.
    if (release)
        device[QStringLiteral("sw_version")] = SensorTexts::release(release->tens, release->units);
    // Which program published the config: Home Assistant names it in its MQTT information and logs.
    const QJsonObject origin{{QStringLiteral("name"), QStringLiteral("es1wr")},
                             {QStringLiteral("sw_version"), QStringLiteral(ES1WR_VERSION)},
                             {QStringLiteral("support_url"), QStringLiteral("https://es1wr.org/")}};
    // Used with availability_mode "all" below: an entity is available only while both the watch's
    // status and the board's own topic say so. One board that stops answering thus leaves the
    // others' entities alone.
    const QJsonArray availability{QJsonObject{{QStringLiteral("topic"), topics.status()}},
                                  QJsonObject{{QStringLiteral("topic"), topics.availability(board)}}};

    QList<Message> messages;
    // Adds the keys common to all entities to a config the caller has started. The config is taken
    // by value, so the caller's object stays as it was. The unique_id is built from the board and
    // the object, such as ch1_th, and not from the name, because Home Assistant recognises an
    // entity by it.
    const auto entity = [&](const QString& component, const QString& object, const QString& name, int channel,
                            QJsonObject config) {
        config[QStringLiteral("name")] = name;
        config[QStringLiteral("unique_id")] = topics.deviceId(board) + u'_' + object;
        config[QStringLiteral("device")] = device;
        config[QStringLiteral("origin")] = origin;
        config[QStringLiteral("availability")] = availability;
        config[QStringLiteral("availability_mode")] = QStringLiteral("all");
        config[QStringLiteral("state_topic")] = topics.state(board, channel);
        messages.append({topics.discovery(component, board, object), compact(config)});
    };
    // The topic must come out exactly as entity() would build it for that component, or the old
    // retained config would stay on the broker.
    const auto deleted = [&](const QString& component, const QString& object) {
        messages.append({topics.discovery(component, board, object), QByteArray()});
    };
    const QString celsius = QStringLiteral("°C");
    // Channels count from 0 in the code and from 1 in object ids and labels: channel 0 is ch1 and
    // "Channel 1".
    for (int channel = 0; channel < 2; ++channel) {
        const QString ch = QStringLiteral("ch%1").arg(channel + 1);
        const QString& sensorName = sensorNames[static_cast<size_t>(channel)];
        const QString label = sensorName.isEmpty() ? QStringLiteral("Channel %1").arg(channel + 1) : sensorName;
        entity(QStringLiteral("sensor"), ch + QStringLiteral("_temperature"), label + QStringLiteral(" temperature"),
               channel,
               {{QStringLiteral("device_class"), QStringLiteral("temperature")},
                {QStringLiteral("state_class"), QStringLiteral("measurement")},
                {QStringLiteral("unit_of_measurement"), celsius},
                {QStringLiteral("suggested_display_precision"), 1},
                {QStringLiteral("value_template"), kTemperature},
                {QStringLiteral("json_attributes_topic"), topics.state(board, channel)},
                {QStringLiteral("json_attributes_template"),
                 QStringLiteral("{{ {'rom': value_json.rom, 'present': value_json.present, 'time': value_json.time} "
                                "| tojson }}")}});
        // kAlarm renders ON and OFF, which are a binary sensor's default payloads, so none are set
        // here. With the class "problem", ON is shown as a problem.
        entity(
            QStringLiteral("binary_sensor"), ch + QStringLiteral("_alarm"), label + QStringLiteral(" alarm"), channel,
            {{QStringLiteral("device_class"), QStringLiteral("problem")}, {QStringLiteral("value_template"), kAlarm}});
        // For channel 0 without a sensor name, High gives the key th, the object ch1_th, the name
        // "Channel 1 TH" and the template {{ value_json.th }}. The key must match the one state()
        // writes.
        for (const auto which : {MqttTopics::Threshold::High, MqttTopics::Threshold::Low}) {
            const QString key = which == MqttTopics::Threshold::High ? QStringLiteral("th") : QStringLiteral("tl");
            const QString object = ch + u'_' + key;
            const QString name = label + u' ' + key.toUpper();
            QJsonObject config{{QStringLiteral("device_class"), QStringLiteral("temperature")},
                               {QStringLiteral("unit_of_measurement"), celsius},
                               {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(key)}};
            // A threshold is a number entity, which takes commands, or a read-only sensor, never
            // both. Each branch also deletes the other component's topic, which differs only in
            // its component level.
            if (allowSet) {
                config[QStringLiteral("command_topic")] = topics.command(board, channel, which);
                // TH and TL are whole degrees in a signed byte, hence -128 to 127 in steps of 1.
                config[QStringLiteral("min")] = -128;
                config[QStringLiteral("max")] = 127;
                config[QStringLiteral("step")] = 1;
                config[QStringLiteral("mode")] = QStringLiteral("box");
                config[QStringLiteral("entity_category")] = QStringLiteral("config");
                entity(QStringLiteral("number"), object, name, channel, config);
                deleted(QStringLiteral("sensor"), object);
            } else {
                // Home Assistant accepts the category "config" only for entities that can be set,
                // so the read-only sensor is "diagnostic".
                config[QStringLiteral("entity_category")] = QStringLiteral("diagnostic");
                entity(QStringLiteral("sensor"), object, name, channel, config);
                deleted(QStringLiteral("number"), object);
            }
        }
    }
    return messages;
}

} // namespace es1wr
