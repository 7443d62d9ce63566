// What the metrics say, kept from the readings as they come and written out as Prometheus text on request.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/metricsregistry.h"

#include "monitor/sensortexts.h"

#include "es1wr/version.h"

#include <QLocale>

#include <algorithm>
#include <functional>

namespace es1wr {

namespace {
// The fewest digits that read back as the same double: 0.1 gives "0.1", not a long tail of digits.
QString number(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The name label of an info series; none for what has no name (the same series to Prometheus).
QString nameLabel(const QString& name) {
    // Starts with a comma, as it is put behind labels already written.
    return name.isEmpty() ? QString() : QStringLiteral(",name=\"%1\"").arg(MetricsRegistry::escapeLabel(name));
}

// A metric's name with its TYPE and HELP texts. It holds bare pointers, so give it string
// literals.
struct Family {
    const char* name;
    const char* type;
    const char* help;
};
} // namespace

// Without states from outside, the registry reads its own, which boardStatus() and sensorReading()
// fill. States handed in are kept by pointer and must outlive the registry.
MetricsRegistry::MetricsRegistry(const QList<LinkSettings>& boards, const BoardStates* states)
    : m_states(states ? states : &m_ownStates) {
    for (const LinkSettings& link : boards) {
        Board b;
        b.link = link;
        // Kept with the board because find() compares it and the samples carry it as their board
        // label.
        b.key = BoardId::of(link).key();
        // The usual faults are there from the start, at 0, so that rate() sees their first increase.
        for (const char* usual : {"no_answer", "read_failed", "crc"})
            b.errors.emplace(QLatin1String(usual), 0);
        for (int channel = 0; channel < 2; ++channel)
            for (ReadFailure why : {ReadFailure::NoReply, ReadFailure::BadCrc})
                b.sensorErrors.emplace(std::pair(channel, reason(why)), 0);
        m_boards.push_back(b);
    }
}

// One pass over the characters, so that a backslash added here is not escaped again: a"b becomes
// a\"b. Without it a quote in a board's or sensor's name would end the label early and spoil the
// text.
QString MetricsRegistry::escapeLabel(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Null for a board that was not in the constructor's list; the callers then drop what they were
// given. They hold m_mutex already, so it is not locked here, and the pointer is for use under
// that lock.
MetricsRegistry::Board* MetricsRegistry::find(const LinkSettings& link) {
    const QString key = BoardId::of(link).key();
    for (Board& b : m_boards)
        if (b.key == key)
            return &b;
    return nullptr;
}

// This and sensorReading() fill the registry's own states only. When the constructor was given
// others, text() reads those and what is stored here does not show.
void MetricsRegistry::boardStatus(const BoardStatus& status) {
    std::lock_guard lock(m_mutex);
    if (Board* b = find(status.link))
        m_ownStates.boardStatus(b->key, status);
}

void MetricsRegistry::sensorReading(const SensorReading& r) {
    std::lock_guard lock(m_mutex);
    if (Board* b = find(r.link))
        m_ownStates.sensorReading(b->key, r);
}

// Anything but a bad CRC counts as read_failed. The constructor makes its zero entries through
// this same function, so they and the later counts share their keys.
QString MetricsRegistry::reason(ReadFailure why) {
    return why == ReadFailure::BadCrc ? QStringLiteral("crc") : QStringLiteral("read_failed");
}

// These strings are the values of the reason label: changing one ends a series and starts another.
// There is no default case, so that a compiler can warn of a new code left out; the return at the
// end covers values outside the enumeration.
QString MetricsRegistry::reason(LinkStatus::Code code) {
    switch (code) {
    case LinkStatus::Code::Unknown:
    case LinkStatus::Code::Up:
        return QString();
    case LinkStatus::Code::NotOpened:
        return QStringLiteral("not_opened");
    case LinkStatus::Code::BadSettings:
        return QStringLiteral("bad_settings");
    case LinkStatus::Code::NotFound:
        return QStringLiteral("not_found");
    case LinkStatus::Code::PermissionDenied:
        return QStringLiteral("permission_denied");
    case LinkStatus::Code::InUse:
        return QStringLiteral("in_use");
    case LinkStatus::Code::NotSerial:
        return QStringLiteral("not_serial");
    case LinkStatus::Code::HungUp:
        return QStringLiteral("hung_up");
    case LinkStatus::Code::OutputStalled:
        return QStringLiteral("output_stalled");
    case LinkStatus::Code::Refused:
        return QStringLiteral("refused");
    case LinkStatus::Code::Other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// Every cycle of a known board is timed and counted, failed ones too. The faults are then taken
// from the outside in: link, board, sensors. The first two return, so that a dead link is not also
// counted as no_answer or as two failed sensors.
void MetricsRegistry::cycleFinished(const CycleResult& result) {
    std::lock_guard lock(m_mutex);
    Board* b = find(result.link);
    if (!b)
        return;
    b->seen = true;
    b->name = result.boardName;
    // Counted with the histogram, under the same lock: a text never shows one without the other.
    ++b->cycles;
    // A negative duration would wrap round when added to the unsigned sum below, so it counts as
    // 0.
    const qint64 microseconds = std::max<qint64>(result.microseconds, 0);
    const double seconds = static_cast<double>(microseconds) / 1e6;
    // Finds the first bound that is not below the duration; one exactly on a bound belongs to that
    // bucket, as the label le (less or equal) says. Past the last bound no bucket is raised, and
    // the cycle shows in the +Inf line alone, through durations.
    std::size_t bucket = 0;
    while (bucket < kDurationBounds.size() && seconds > kDurationBounds[bucket])
        ++bucket;
    if (bucket < kDurationBounds.size())
        ++b->durationBuckets[bucket];
    ++b->durations;
    // Summed as whole microseconds, so that no rounding error builds up over a long run; text()
    // turns the sum into seconds.
    b->durationMicroseconds += static_cast<quint64>(microseconds);

    if (!result.linkStatus.up()) {
        ++b->errors[reason(result.linkStatus.code)];
        return;
    }
    if (!result.answering()) {
        ++b->errors[QStringLiteral("no_answer")];
        return;
    }
    // Only a reading without a failure passes. A channel with neither counts as NoReply, so as
    // read_failed. When both channels fail with a bad CRC, the board's crc count rises by 2 and
    // each channel's by 1.
    for (int channel = 0; channel < 2; ++channel) {
        const auto i = static_cast<std::size_t>(channel);
        if (result.readings[i] && !result.failures[i])
            continue;
        // A read that failed: counted for the board and for the channel's sensor, under its reason.
        const QString why = reason(result.failures[i].value_or(ReadFailure::NoReply));
        ++b->errors[why];
        ++b->sensorErrors[std::pair(channel, why)];
    }
}

// Builds the whole page anew under the lock, so that it never shows half of a cycleFinished(). The
// per-board samples are gathered first and written family by family, since the Prometheus format
// wants the lines of one metric together.
QByteArray MetricsRegistry::text() const {
    std::lock_guard lock(m_mutex);
    QString out;
    // Each sample starts with what follows the family's name: labels, or a suffix such as _bucket
    // for the histogram. A family without samples leaves out its HELP and TYPE as well.
    const auto family = [&out](const Family& f, const QStringList& samples) {
        if (samples.isEmpty())
            return;
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(f.name), QLatin1String(f.help), QLatin1String(f.type));
        for (const QString& s : samples)
            out += QLatin1String(f.name) + s + u'\n';
    };
    const auto boardLabel = [](const Board& b) { return QStringLiteral("{board=\"%1\"}").arg(escapeLabel(b.key)); };
    // Channel 0 is labelled "1". What is passed as more must bring its own leading comma.
    const auto channelLabels = [](const Board& b, int channel, const QString& more = QString()) {
        return QStringLiteral("{board=\"%1\",channel=\"%2\"%3}")
            .arg(escapeLabel(b.key), QString::number(channel + 1), more);
    };
    // Samples of every channel whose last reading passes the test.
    using Text = std::function<QString(const SensorReading&)>;
    // has picks the readings, value writes the number, and more adds labels where given; an empty
    // one adds none.
    const auto perChannel = [&](const std::function<bool(const SensorReading&)>& has, const Text& value,
                                const Text& more = {}) {
        QStringList samples;
        for (const Board& b : m_boards)
            for (int channel = 0; channel < 2; ++channel) {
                // Nothing of a board that does not answer is current: its sensors' series end.
                const BoardStates::State* state = m_states->find(b.key);
                if (!state)
                    continue;
                // Empty until the channel has a reading, and then it gives no sample.
                const auto& r = state->last[static_cast<size_t>(channel)];
                if (r && has(*r))
                    samples << channelLabels(b, channel, more ? more(*r) : QString()) + u' ' + value(*r);
            }
        return samples;
    };

    family({"es1wr_build_info", "gauge", "The version of es1wr-cli that exports these metrics."},
           {QStringLiteral("{version=\"%1\"} 1").arg(QStringLiteral(ES1WR_VERSION))});
    QStringList up, info, cycles, durations, errors, sensorErrors;
    for (const Board& b : m_boards) {
        const BoardStates::State* state = m_states->find(b.key);
        // A board not heard of yet has no samples at all, rather than an up of 0 that would report
        // it as down before its first poll.
        if (!b.seen && !(state && state->seen))
            continue;
        const bool answering = state && state->answering;
        // Null when the release is not known; the board's info sample is then left out while its
        // other samples stay.
        const FirmwareRelease* release = state && state->release ? &*state->release : nullptr;
        up << boardLabel(b) + (answering ? QStringLiteral(" 1") : QStringLiteral(" 0"));
        cycles << boardLabel(b) + u' ' + QString::number(b.cycles);
        // cycleFinished() raises one bucket a cycle, but Prometheus wants each to include the
        // smaller ones. Counts of 2, 1 and 0 are written as 2, 3 and 3; with one cycle beyond the
        // last bound, +Inf then says 4, the same as _count.
        quint64 cumulative = 0;
        for (std::size_t i = 0; i < kDurationBounds.size(); ++i) {
            cumulative += b.durationBuckets[i];
            durations << QStringLiteral("_bucket{board=\"%1\",le=\"%2\"} %3")
                             .arg(escapeLabel(b.key), number(kDurationBounds[i]))
                             .arg(cumulative);
        }
        durations << QStringLiteral("_bucket{board=\"%1\",le=\"+Inf\"} %2").arg(escapeLabel(b.key)).arg(b.durations)
                  << QStringLiteral("_sum") + boardLabel(b) + u' ' +
                         number(static_cast<double>(b.durationMicroseconds) / 1e6)
                  << QStringLiteral("_count") + boardLabel(b) + u' ' + QString::number(b.durations);
        for (const auto& [why, count] : b.errors)
            errors << QStringLiteral("{board=\"%1\",reason=\"%2\"} %3").arg(escapeLabel(b.key), why).arg(count);
        for (const auto& [which, count] : b.sensorErrors)
            sensorErrors << QStringLiteral("{board=\"%1\",channel=\"%2\",reason=\"%3\"} %4")
                                .arg(escapeLabel(b.key))
                                .arg(which.first + 1)
                                .arg(which.second)
                                .arg(count);
        // The board's name is on its info series alone: a new name starts no other series.
        if (release)
            info << QStringLiteral("{board=\"%1\",release=\"%2\"%3} 1")
                        .arg(escapeLabel(b.key), escapeLabel(SensorTexts::release(release->tens, release->units)),
                             nameLabel(b.name));
    }
    family({"es1wr_board_up", "gauge", "Whether the board answered its last poll cycle."}, up);
    family({"es1wr_firmware_info", "gauge", "The firmware release of the board, and the name it was given."}, info);
    family({"es1wr_cycles_total", "counter", "Poll cycles of the board."}, cycles);
    family({"es1wr_cycle_duration_seconds", "histogram", "How long a poll cycle of the board took."}, durations);
    family({"es1wr_link_errors_total", "counter",
            "Poll cycles that failed, by reason: the link down (not_found, permission_denied, in_use, hung_up, "
            "...), no_answer from the board, and reads of a sensor that failed (read_failed) or came with a bad "
            "CRC (crc)."},
           errors);
    family({"es1wr_sensor_read_errors_total", "counter",
            "Reads of the channel's sensor that failed, by reason: a reply that did not come whole (read_failed) "
            "or one with a bad CRC (crc)."},
           sensorErrors);

    // Takes channels without a sensor too, so that es1wr_sensor_present can say 0 and the
    // timestamp still tells when the channel was read.
    const auto any = [](const SensorReading&) { return true; };
    const auto present = [](const SensorReading& r) { return r.present; };
    // A sensor's power-on value (85.0 °C until its first conversion) is no temperature; an alarm not known yet
    // gets no sample either, rather than a 0 that would say "no alarm".
    // A sensor of a family whose temperature is not read has none either.
    const auto converted = [](const SensorReading& r) { return r.hasTemperature(); };
    const auto alarmKnown = [](const SensorReading& r) { return r.alarmKnown(); };
    family({"es1wr_sensor_present", "gauge", "Whether a sensor is on the channel's line of a board that answers."},
           perChannel(any, [](const SensorReading& r) { return QString::number(r.present ? 1 : 0); }));
    // The name is on the info series alone: a renamed sensor keeps its other series (join on board, channel, rom).
    family({"es1wr_sensor_info", "gauge", "The ROM code of the channel's sensor, and the name it was given."},
           perChannel(
               present, [](const SensorReading&) { return QStringLiteral("1"); },
               [](const SensorReading& r) {
                   // The value is a constant 1; what matters is in the labels, the ROM code and,
                   // if there is one, the name.
                   return QStringLiteral(",rom=\"%1\"").arg(escapeLabel(r.rom.name())) + nameLabel(r.name);
               }));
    // A sensor's own series carry its ROM code: a sensor put in another's place starts series of its own.
    const auto rom = [](const SensorReading& r) {
        return QStringLiteral(",rom=\"%1\"").arg(escapeLabel(r.rom.name()));
    };
    family({"es1wr_temperature_celsius", "gauge", "The temperature the sensor last read."},
           perChannel(
               converted, [](const SensorReading& r) { return number(r.celsius()); }, rom));
    family({"es1wr_alarm", "gauge", "Whether the sensor is in its alarm state: above TH, or at or below TL."},
           perChannel(
               alarmKnown, [](const SensorReading& r) { return QString::number(r.alarmOn() ? 1 : 0); }, rom));
    // TH and TL ask only for a sensor that is present, not for a converted temperature: one still
    // at its power-on value shows its thresholds but no temperature.
    family({"es1wr_threshold_high_celsius", "gauge", "The sensor's alarm threshold TH."},
           perChannel(
               present, [](const SensorReading& r) { return QString::number(r.th()); }, rom));
    family({"es1wr_threshold_low_celsius", "gauge", "The sensor's alarm threshold TL."},
           perChannel(
               present, [](const SensorReading& r) { return QString::number(r.tl()); }, rom));
    family({"es1wr_reading_timestamp_seconds", "gauge", "When the channel was last read, in seconds since the epoch."},
           perChannel(any, [](const SensorReading& r) {
               // Fixed notation with three decimals keeps the milliseconds and avoids an exponent:
               // 1,700,000,000,123 ms is written as 1700000000.123.
               return QString::number(static_cast<double>(r.time.toMSecsSinceEpoch()) / 1000.0, 'f', 3);
           }));
    return out.toUtf8();
}

} // namespace es1wr
