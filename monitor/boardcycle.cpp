// One board's designed cycle as steps on the line, and what is kept of the board between its cycles.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/boardcycle.h"

#include "monitor/monitorlog.h"

#include <QDateTime>

namespace es1wr {

namespace {
// A DS18S20's scratchpad from its power-up until its first conversion: 85.0 °C, COUNT REMAIN 12, COUNT PER °C 16.
bool poweredUp(const Scratchpad& pad) {
    return pad.bytes[0] == 0xAA && pad.bytes[1] == 0x00 && pad.bytes[6] == 0x0C && pad.bytes[7] == 0x10;
}
} // namespace

void BoardCycle::begin(Line& line, const LinkSettings& settings, const QString& device) {
    m_line = &line;
    m_device = device;
    m_result = CycleResult{};
    m_result.link = settings;
    m_ended = Clock::now();
    m_begun = m_ended;
    m_task.emplace(run(settings));
    m_task->start();
}

void BoardCycle::issue(BoardRequest request, std::coroutine_handle<> waiting) {
    m_waiting = waiting;
    m_command = std::move(request);
    m_step = LinkStep{};
    m_step.notBefore = m_ended;
    const bool masterSlave = m_result.link.masterSlave();
    if (m_command.bytes.empty())
        m_step.kind = LinkStep::Kind::FlushRx;
    else if (masterSlave)
        m_step.kind = LinkStep::Kind::Request;
    else
        m_step.kind = m_command.replyLength > 0 ? LinkStep::Kind::Query : LinkStep::Kind::Send;
    m_step.bytes = m_command.bytes;
    m_step.replyLength = masterSlave ? 0 : m_command.replyLength;
}

void BoardCycle::done(bool ok, std::span<const uint8_t> reply, Clock::time_point ended) {
    m_ended = ended;
    // An acknowledged master-slave query: its reply waits on the board, polled no sooner than kAckWait later.
    if (ok && m_step.kind == LinkStep::Kind::Request && m_command.replyLength > 0) {
        m_step.kind = LinkStep::Kind::Poll;
        m_step.bytes.clear();
        m_step.replyLength = m_command.replyLength;
        m_step.notBefore = ended + kAckWait;
        return;
    }
    m_reply = Reply{ok, reply};
    std::exchange(m_waiting, {}).resume();
}

CycleResult BoardCycle::take() {
    m_task.reset();
    return std::move(m_result);
}

CycleTask BoardCycle::run(LinkSettings s) {
    try {
        co_await cycle(s);
    } catch (const std::exception& e) {
        qCWarning(lcMonitor, "poll cycle: %s", e.what());
    } catch (...) {
        qCWarning(lcMonitor, "poll cycle: unexpected error");
    }
    // What a fresh sensor's EEPROM holds is kept after the cycle's exchanges.
    for (const auto& [rom, thresholds] : std::exchange(m_poweredUp, {}))
        m_line->copyLimit->setEeprom(rom, thresholds);
}

CycleTask BoardCycle::cycle(const LinkSettings& s) {
    co_await command(BoardRequest{}); // FlushRx
    const Reply k = co_await command(BoardCommands::checkBoard());
    const auto answer = BoardCommands::boardAnswer(k.bytes, k.ok);
    const bool answering = answer && *answer == 1;
    if (!m_scanned && m_answering != answering) {
        m_answering = answering;
        qCInfo(lcMonitor).noquote() << (answering ? QStringLiteral("the board answers")
                                                  : QStringLiteral("the board does not answer"))
                                    << (s.masterSlave() ? QStringLiteral("at address %1").arg(s.slaveAddress)
                                                        : QString());
    }
    BoardStatus status;
    status.answering = answering;
    if (answering) {
        const Reply v = co_await command(BoardCommands::readFwRelease());
        status.release = BoardCommands::release(v.bytes, v.ok);
    }
    status.time = QDateTime::currentDateTimeUtc();
    status.link = s;
    m_result.board = status;
    if (!answering) {
        showAbsent(0, s);
        showAbsent(1, s);
        co_return;
    }
    co_await pollChannel(0, s);
    co_await pollChannel(1, s);
}

SensorReading BoardCycle::newReading(uint8_t channel, const LinkSettings& s) {
    SensorReading r;
    r.channel = channel;
    r.time = QDateTime::currentDateTimeUtc();
    r.link = s;
    r.sequence = ++m_line->sequence;
    return r;
}

void BoardCycle::showAbsent(uint8_t channel, const LinkSettings& s) {
    const SensorReading r = newReading(channel, s);
    m_lastAbsent[channel] = r.sequence;
    m_firstConversion[channel].reset();
    {
        std::lock_guard lock(m_mutex);
        m_seen[channel].reset();
    }
    m_result.readings[channel] = r;
    if (auto& c = m_confirm[channel]) {
        ThresholdResult t{channel, ThresholdResult::Outcome::NotWritten,
                          QStringLiteral("no sensor answered before the write could be read back: it is not "
                                         "confirmed"),
                          c->th, c->tl};
        c.reset();
        finish(t);
    }
    dropPending(channel, QStringLiteral("no sensor on the line: nothing written"));
}

CycleTask BoardCycle::pollChannel(uint8_t channel, const LinkSettings& s) {
    const Reply l = co_await command(BoardCommands::readRomCode(channel));
    const Read<RomCode> rom = BoardCommands::romCode(l.bytes, l.ok);
    if (!rom.value.present()) {
        showAbsent(channel, s);
        co_return;
    }
    const Thermometer family = rom.value.thermometer();
    // A ROM code spoilt on the line: the sensor still counts as present, but nothing of it is shown.
    bool step = rom.complete && rom.value.crcOk();
    ReadFailure failure = rom.complete ? ReadFailure::BadCrc : ReadFailure::NoReply;
    if (step) {
        const Reply r = co_await command(BoardCommands::skipRom(channel));
        step = BoardCommands::presence(r.bytes, r.ok);
        failure = ReadFailure::NoReply;
    }
    Read<Scratchpad> pad;
    auto padRead = m_ended;
    if (step) {
        padRead = m_ended; // the earliest the sensor can have been read
        const Reply r = co_await command(BoardCommands::readScratchpad(channel));
        pad = BoardCommands::scratchpad(r.bytes, r.ok);
        // A scratchpad spoilt on the line is a failed read, never a reading.
        step = pad.complete && pad.value.crcOk();
        failure = pad.complete ? ReadFailure::BadCrc : ReadFailure::NoReply;
        // So is a temperature no thermometer of the family measures (the register of another family's format, or
        // a fault the CRC-8 cannot see). A family whose temperature is not read has nothing to judge.
        if (step && family != Thermometer::Other && !pad.value.temperature(family)) {
            step = false;
            failure = ReadFailure::Impossible;
        }
    }
    std::optional<bool> alarm;
    if (step) {
        const Reply r = co_await command(BoardCommands::readAlarm(channel));
        alarm = BoardCommands::alarm(r.bytes, r.ok);
        step = alarm.has_value();
        failure = ReadFailure::NoReply;
    }
    std::optional<SensorPlace> read; // the sensor this cycle read whole, and where
    if (step) {
        read = SensorPlace{s, m_device, channel, rom.value};
        SensorReading r = newReading(channel, s);
        r.present = true;
        r.rom = rom.value;
        r.scratchpad = pad.value;
        // Until its first conversion has had time to end, a sensor holds its power-on value, 85.0 °C: that is
        // no reading. Its alarm flag is the board's answer, but a clear one says nothing yet (see Alarm).
        const auto& first = m_firstConversion[channel];
        r.converted = first && first->rom == rom.value && padRead - first->started >= m_line->conversionTime;
        // A sensor nothing has converted since its power-up shows what its EEPROM holds: kept after the
        // cycle's exchanges.
        if ((!first || first->rom != rom.value) && poweredUp(pad.value))
            m_poweredUp.emplace_back(rom.value, pad.value.thresholds());
        using Alarm = SensorReading::Alarm;
        r.alarm = *alarm ? Alarm::On : r.converted ? Alarm::Off : Alarm::NotRead;
        // A device that is no thermometer this program reads has no alarm it could mean.
        if (family == Thermometer::Other)
            r.alarm = Alarm::NotRead;
        {
            std::lock_guard lock(m_mutex);
            auto& seen = m_seen[channel];
            if (!seen || !seen->place.same(*read))
                seen = Seen{*read, r.sequence};
        }
        m_result.readings[channel] = r;
    } else {
        m_result.failures[channel] = failure;
    }

    // A write made earlier is settled by this read first; a new one waits until it is.
    if (!confirmWrite(channel, read, pad.value))
        co_await writePendingThresholds(channel, read, pad.value);
    co_await command(BoardCommands::matchRom(channel, rom.value));
    co_await command(BoardCommands::startConversion(channel));
    // A ROM code spoilt on the line says nothing about which sensor converts now.
    auto& first = m_firstConversion[channel];
    if (rom.complete && rom.value.crcOk() && (!first || first->rom != rom.value))
        first = FirstConversion{rom.value, m_ended};
}

std::optional<ThresholdRequest> BoardCycle::takePending(uint8_t channel) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pendingWrite[channel], std::nullopt);
}

void BoardCycle::dropPending(uint8_t channel, const QString& why) {
    if (takePending(channel))
        finish(ThresholdResult{channel, ThresholdResult::Outcome::Dropped, why});
}

void BoardCycle::finish(const ThresholdResult& result) {
    switch (result.outcome) {
    case ThresholdResult::Outcome::Written:
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: TH %2 °C, TL %3 °C written, copied to the EEPROM "
                                                      "and read back")
                                           .arg(result.channel + 1)
                                           .arg(result.th)
                                           .arg(result.tl);
        break;
    case ThresholdResult::Outcome::NotWritten: // the front ends tell their users; this is the monitor's own record
        qCInfo(lcMonitor).noquote() << QStringLiteral("channel %1: %2").arg(result.channel + 1).arg(result.reason);
        break;
    case ThresholdResult::Outcome::Refused: // an EEPROM flood is logged by the line's refuseCopy, once in a while
    case ThresholdResult::Outcome::Dropped:
    case ThresholdResult::Outcome::Unchanged:
        break;
    }
    m_result.thresholds.push_back(result);
}

bool BoardCycle::confirmWrite(uint8_t channel, const std::optional<SensorPlace>& read, const Scratchpad& pad) {
    auto& c = m_confirm[channel];
    if (!c)
        return false;
    ThresholdResult result;
    result.channel = channel;
    result.th = c->th;
    result.tl = c->tl;
    result.outcome = ThresholdResult::Outcome::NotWritten;
    if (read && c->place.same(*read)) {
        if (pad.th() == c->th && pad.tl() == c->tl) {
            result.outcome = ThresholdResult::Outcome::Written;
            m_line->copyLimit->setEeprom(read->rom, pad.thresholds());
        } else
            result.reason = QStringLiteral("the sensor holds TH %1 °C, TL %2 °C after the write: it did not take it")
                                .arg(pad.th())
                                .arg(pad.tl());
    } else if (read) {
        result.reason = c->place.change(*read) + QStringLiteral(": the write could not be read back");
    } else if (--c->cyclesLeft > 0) {
        return true;
    } else {
        result.reason = QStringLiteral("the sensor could not be read back after the write: it is not confirmed");
    }
    c.reset();
    finish(result);
    return false;
}

CycleTask BoardCycle::writePendingThresholds(uint8_t channel, const std::optional<SensorPlace>& read,
                                             const Scratchpad& pad) {
    const std::optional<ThresholdRequest> request = takePending(channel);
    if (!request)
        co_return;
    const auto dropped = [this, channel](const QString& why) {
        finish(ThresholdResult{channel, ThresholdResult::Outcome::Dropped, why});
    };
    ThresholdResult result;
    result.channel = channel;
    Thresholds asked = request->thresholds;
    if (request->keepTh)
        asked.th = pad.th();
    if (request->keepTl)
        asked.tl = pad.tl();
    // Confirmed on a reading from before the sensor went away: it may be another sensor now.
    if (request->basedOn < m_lastAbsent[channel]) {
        dropped(QStringLiteral("the sensor went away: nothing written"));
        co_return;
    }
    // Only the very sensor the values were confirmed on, read whole at the same place in this cycle, is written.
    if (!read) {
        dropped(QStringLiteral("the sensor could not be read in this cycle: nothing written"));
        co_return;
    }
    if (!request->confirmedOn) {
        dropped(QStringLiteral("another sensor was read on the channel since the values were confirmed: "
                               "nothing written"));
        co_return;
    }
    if (const QString change = request->confirmedOn->change(*read); !change.isEmpty()) {
        dropped(change + QStringLiteral(": nothing written"));
        co_return;
    }
    result.th = asked.th;
    result.tl = asked.tl;
    const RomCode& rom = read->rom;
    // A DS18B20, DS1822 or DS1825 takes its configuration byte after TH and TL and spoils it when the write ends
    // without one: it gets back what it showed in this cycle's read, so its resolution stays. A device of another
    // family may take a Write Scratchpad for anything: it gets none.
    std::optional<uint8_t> configuration;
    switch (rom.thermometer()) {
    case Thermometer::DS18S20:
        break;
    case Thermometer::DS18B20:
    case Thermometer::DS1822:
    case Thermometer::DS1825:
        configuration = pad.bytes[4];
        break;
    case Thermometer::Other:
        result.outcome = ThresholdResult::Outcome::Refused;
        result.reason = QStringLiteral("%1 is no thermometer whose thresholds this program writes (family %2): "
                                       "nothing written")
                            .arg(rom.name(), QString::asprintf("0x%02x", rom.family()));
        finish(result);
        co_return;
    }
    // What the sensor holds already costs no EEPROM copy, but only when its EEPROM is known to hold it too: a write
    // whose copy failed leaves the values in the scratchpad alone, until the next power-up.
    if (pad.thresholds() == asked && m_line->copyLimit->eeprom(rom) == asked) {
        result.outcome = ThresholdResult::Outcome::Unchanged;
        result.reason = QStringLiteral("the sensor holds TH %1 °C, TL %2 °C already: nothing written")
                            .arg(result.th)
                            .arg(result.tl);
        finish(result);
        co_return;
    }
    // The copy is taken from the sensor's bucket before the write, so that two programs cannot both take the last.
    if (const auto wait = m_line->copyLimit->take(rom)) {
        m_line->refuseCopy(result, rom, *wait);
        finish(result);
        co_return;
    }
    m_copySent = false;
    co_await sendThresholds(channel, asked, configuration);
    if (!m_copySent)
        m_line->copyLimit->giveBack(rom);
    if (m_why.isEmpty()) {
        m_confirm[channel] = Confirmation{*read, result.th, result.tl, kConfirmCycles};
        co_return;
    }
    result.outcome = ThresholdResult::Outcome::NotWritten;
    result.reason = m_why;
    finish(result);
}

CycleTask BoardCycle::sendThresholds(uint8_t channel, Thresholds thresholds, std::optional<uint8_t> configuration) {
    // Skip ROM, Write Scratchpad, Skip ROM, Copy Scratchpad; a step the board or the sensor does not confirm
    // ends the sequence there.
    m_why.clear();
    Reply r = co_await command(BoardCommands::skipRom(channel));
    if (!BoardCommands::presence(r.bytes, r.ok)) {
        m_why = QStringLiteral("the sensor did not answer the reset before the write: nothing written");
        co_return;
    }
    if (!(co_await command(BoardCommands::writeThresholds(channel, thresholds, configuration))).ok) {
        m_why = QStringLiteral("the board did not acknowledge the write: nothing written");
        co_return;
    }
    r = co_await command(BoardCommands::skipRom(channel));
    if (!BoardCommands::presence(r.bytes, r.ok)) {
        m_why = QStringLiteral("the sensor did not answer the reset before the copy: the values reached its "
                               "scratchpad, not its EEPROM");
        co_return;
    }
    m_copySent = true;
    if (!(co_await command(BoardCommands::copyScratchpad(channel))).ok)
        m_why = QStringLiteral("the board did not acknowledge the copy: the values reached the sensor's scratchpad, "
                               "not its EEPROM");
}

void BoardCycle::request(ThresholdRequest r) {
    const auto channel = static_cast<size_t>(r.channel);
    std::lock_guard lock(m_mutex);
    // The reading it was based on came from the sensor seen now only if that sensor has been there since.
    const auto& seen = m_seen[channel];
    if (!r.confirmedOn && seen && r.basedOn >= seen->since)
        r.confirmedOn = seen->place;
    auto& pending = m_pendingWrite[channel];
    if (pending && pending->confirmedOn && r.confirmedOn && pending->confirmedOn->same(*r.confirmedOn)) {
        if (r.keepTh && !pending->keepTh) {
            r.thresholds.th = pending->thresholds.th;
            r.keepTh = false;
        }
        if (r.keepTl && !pending->keepTl) {
            r.thresholds.tl = pending->thresholds.tl;
            r.keepTl = false;
        }
    }
    pending = r;
}

void BoardCycle::handOver(BoardCycle& next) {
    std::scoped_lock lock(m_mutex, next.m_mutex);
    for (size_t channel = 0; channel < 2; ++channel) {
        if (!next.m_pendingWrite[channel])
            next.m_pendingWrite[channel] = m_pendingWrite[channel];
        if (!next.m_confirm[channel])
            next.m_confirm[channel] = m_confirm[channel];
    }
}

} // namespace es1wr
