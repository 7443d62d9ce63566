// The four commands of es1wr-cli: read, watch, scan and set, each ending with its exit code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clirunner.h"

#include "cli/clilog.h"
#include "cli/csvfile.h"
#include "cli/exitcode.h"
#include "cli/historyformat.h"
#include "export/metricsexport.h"
#include "export/mqttexport.h"
#include "monitor/linktexts.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The sensor copies its scratchpad to the EEPROM within 10 ms; a read before then is fine, but the EEPROM is
// given its time before the read that checks the write.
constexpr milliseconds kCopyTime{20};

QString channelName(const CycleResult& result, int channel) {
    const QString name = QStringLiteral("channel %1").arg(channel + 1);
    return result.link.masterSlave() ? BoardSession::boardName(result.link) + QStringLiteral(", ") + name : name;
}
} // namespace

CliRunner::CliRunner(const CliOptions& options, StopSignals& stopSignals)
    : m_options(options), m_signals(stopSignals), m_session(options), m_format(options.format, options.fahrenheit) {}

int CliRunner::run() {
    switch (m_options.command) {
    case CliOptions::Command::Read:
        return read();
    case CliOptions::Command::Watch:
        return watch();
    case CliOptions::Command::Scan:
        return scan();
    case CliOptions::Command::Set:
        return set();
    case CliOptions::Command::History:
        return history();
    }
    return kExitUsage;
}

void CliRunner::print(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

bool CliRunner::open() {
    const LinkStatus status = m_session.open();
    // The device the library opened (--device, else LNKIO_COMn, else the default) names the boards in the history,
    // as the window names them.
    m_device = status.device;
    if (status.up())
        return true;
    qCWarning(lcCli).noquote() << QStringLiteral("cannot open %1: %2")
                                      .arg(LinkTexts::port(status.port, status.device), LinkTexts::problem(status));
    return false;
}

bool CliRunner::pause(milliseconds time) {
    const auto until = Clock::now() + time;
    while (m_stopSignal == 0) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        const int signal = m_signals.next(std::max(left, milliseconds{0}));
        if (signal == SIGHUP && m_output) {
            QString why;
            if (!m_output->open(&why))
                qCWarning(lcCli).noquote() << QStringLiteral("cannot open %1 again: %2").arg(m_output->path(), why);
        } else if (signal != 0 && signal != SIGHUP) {
            m_stopSignal = signal;
        } else if (signal == 0 && left <= milliseconds{0}) {
            break;
        }
    }
    return m_stopSignal == 0;
}

bool CliRunner::check(const CycleResult& result) const {
    if (!result.answering()) {
        qCWarning(lcCli).noquote() << BoardSession::boardName(result.link) + QStringLiteral(" does not answer");
        return false;
    }
    bool complete = true;
    for (int channel = 0; channel < 2; ++channel) {
        const auto& r = result.readings[static_cast<size_t>(channel)];
        if (!r)
            qCWarning(lcCli).noquote() << channelName(result, channel) + QStringLiteral(": the sensor does not answer");
        else if (r->present && !r->converted)
            qCWarning(lcCli).noquote() << channelName(result, channel) +
                                              QStringLiteral(": the sensor has not finished a conversion");
        complete = complete && r && (!r->present || r->converted);
    }
    return complete;
}

int CliRunner::read() {
    if (!open())
        return kExitPortClosed;
    // The first cycle starts the conversions; what its reads found may be the 85 °C of power-up. Between two
    // boards the signals are looked at: a bus of silent boards takes a while.
    for (std::size_t i = 0; i < m_session.size() && pause(milliseconds{0}); ++i)
        m_session.cycle(i);
    if (!pause(BoardMonitor::kFirstReadingWait))
        return stoppedCode();
    std::vector<CycleResult> results;
    for (std::size_t i = 0; i < m_session.size() && pause(milliseconds{0}); ++i)
        results.push_back(m_session.cycle(i));
    if (m_stopSignal != 0)
        return stoppedCode();
    // A sensor plugged in (or a board that came back) since the first cycle converts now: give it its time once.
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].complete())
            again.push_back(i);
    if (!again.empty() && !pause(BoardMonitor::kFirstReadingWait))
        return stoppedCode();
    for (std::size_t i : again)
        if (pause(milliseconds{0}))
            results[i] = m_session.cycle(i);
    if (m_stopSignal != 0)
        return stoppedCode();

    if (!m_format.readingHeader().isEmpty())
        print(m_format.readingHeader());
    bool complete = true;
    for (const CycleResult& result : results) {
        complete = check(result) && complete;
        for (const auto& r : result.readings)
            if (result.answering() && r)
                print(m_format.reading(result, *r, false));
    }
    return complete ? kExitOk : kExitNoAnswer;
}

int CliRunner::watch() {
    std::unique_ptr<CsvFile> file;
    if (!m_options.output.isEmpty()) {
        file = std::make_unique<CsvFile>(m_options.output, m_format.readingHeader());
        QString why;
        if (!file->open(&why)) {
            qCWarning(lcCli).noquote() << QStringLiteral("cannot open %1: %2").arg(m_options.output, why);
            return kExitUsage;
        }
        m_output = file.get();
    }
    // The exporters start before the line opens: a credentials file or a metrics port that cannot be had ends the
    // watch with nothing sent. Each reading reaches them as the cycle has it.
    std::vector<std::unique_ptr<ReadingExport>> exports;
    QList<LinkSettings> boards;
    for (std::size_t i = 0; i < m_session.size(); ++i)
        boards << m_session.settings(i);
    if (m_options.mqtt.enabled())
        exports.push_back(std::make_unique<MqttExport>(m_options.mqtt, boards));
    if (m_options.metrics.enabled())
        exports.push_back(std::make_unique<MetricsExport>(m_options.metrics, boards));
    for (const auto& e : exports) {
        QString why;
        if (!e->start(&why)) {
            qCWarning(lcCli).noquote() << why;
            return kExitUsage;
        }
    }
    QObject connections; // goes before the exporters do
    QObject::connect(&m_session, &BoardSession::boardStatus, &connections, [&exports](const BoardStatus& status) {
        for (const auto& e : exports)
            e->boardStatus(status);
    });
    QObject::connect(&m_session, &BoardSession::sensorReading, &connections, [&exports](const SensorReading& reading) {
        for (const auto& e : exports)
            e->sensorReading(reading);
    });
    QObject::connect(&m_session, &BoardSession::thresholdResult, &connections,
                     [&exports](const LinkSettings& board, const ThresholdResult& result) {
                         for (const auto& e : exports)
                             e->thresholdResult(board, result);
                     });
    // Threshold writes that came in meanwhile, for board i's next cycle.
    const auto takeRequests = [&](std::size_t i) {
        for (const auto& e : exports)
            for (const ThresholdRequest& request : e->takeRequests(m_session.settings(i)))
                m_session.requestThresholds(i, request);
    };

    if (!m_options.history.isEmpty()) {
        m_recorder = std::make_unique<HistoryRecorder>();
        const HistoryStore::Status status = m_recorder->start(m_options.history, m_options.keepDays);
        if (!status.ok()) {
            qCWarning(lcCli).noquote() << QStringLiteral("cannot record: ") + status.text;
            return kExitHistory;
        }
    }
    if (!open())
        return kExitPortClosed;
    if (!file && !m_format.readingHeader().isEmpty())
        print(m_format.readingHeader());

    for (std::size_t i = 0; i < m_session.size() && pause(milliseconds{0}); ++i)
        m_session.cycle(i);
    bool lastComplete = true;
    qint64 dropped = 0; // lines not written to the --output file since the last one that was
    qint64 cycles = 0;
    auto next = Clock::now() + BoardMonitor::kFirstReadingWait;
    while (pause(std::chrono::ceil<milliseconds>(std::max(next - Clock::now(), Clock::duration::zero())))) {
        const auto started = Clock::now();
        bool complete = true;
        // Between two boards the signals are looked at too: a stop ends the watch after the cycle in progress.
        for (std::size_t i = 0; i < m_session.size() && (i == 0 || pause(milliseconds{0})); ++i) {
            takeRequests(i);
            const CycleResult result = m_session.cycle(i);
            for (const auto& e : exports)
                e->cycleFinished(result);
            m_session.reportAnswering(result);
            if (m_recorder)
                record(result);
            complete = complete && result.complete();
            if (!result.answering())
                continue;
            for (const auto& r : result.readings) {
                if (!r)
                    continue;
                const QString line = m_format.reading(result, *r, true);
                if (!file) {
                    print(line);
                    continue;
                }
                // A line that cannot be written whole (a full disk) is dropped: said once, and counted when lines
                // go in again.
                QString why;
                if (!file->write(line, &why)) {
                    if (dropped++ == 0)
                        qCWarning(lcCli).noquote()
                            << QStringLiteral("cannot write to %1: %2; lines are dropped until it takes them again")
                                   .arg(file->path(), why);
                } else if (dropped > 0) {
                    qCWarning(lcCli).noquote()
                        << QStringLiteral("writing to %1 again; %2 lines were dropped").arg(file->path()).arg(dropped);
                    dropped = 0;
                }
            }
        }
        lastComplete = complete;
        if (m_options.count && ++cycles >= *m_options.count)
            break;
        next = std::max(started + m_options.interval, Clock::now());
    }
    if (m_recorder) {
        m_recorder->stop(); // what is pending is written before the program ends
        if (!m_recorder->status().ok())
            return kExitHistory;
    }
    return lastComplete ? kExitOk : kExitNoAnswer;
}

void CliRunner::record(const CycleResult& result) {
    const BoardKey board{m_device, result.link.masterSlave() ? result.link.slaveAddress : 0};
    m_recorder->record(board, result.board);
    for (int channel = 0; channel < 2; ++channel) {
        if (const auto& r = result.readings[static_cast<std::size_t>(channel)]) {
            m_recorder->record(board, *r);
        } else if (!result.answering()) {
            // A silent board's lines hold no sensor the program can see, as the window records it.
            SensorReading none;
            none.channel = channel;
            none.time = result.board.time;
            none.link = result.link;
            m_recorder->record(board, none);
        }
    }
}

int CliRunner::history() {
    HistoryStore store;
    const HistoryStore::Status status = store.open(m_options.history, HistoryStore::Access::Read);
    if (!status.ok()) {
        qCWarning(lcCli).noquote() << status.text;
        return kExitHistory;
    }
    const HistoryFormat format(m_options.format, m_options.fahrenheit);
    const qint64 from = m_options.since.value_or(std::numeric_limits<qint64>::min());
    const qint64 to = m_options.until.value_or(QDateTime::currentMSecsSinceEpoch() + 1);
    if (m_options.events) {
        if (!format.eventHeader().isEmpty())
            print(format.eventHeader());
        for (const HistoryEvent& e : store.events(from, to))
            print(format.event(e));
    } else {
        if (!format.rowHeader().isEmpty())
            print(format.rowHeader());
        // A stop signal ends a long listing between two rows.
        qint64 rows = 0;
        const bool read = store.readAllRows(from, to, [this, &format, &rows](const HistoryRow& r) {
            const QByteArray bytes = format.row(r).toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
            return ++rows % 1000 != 0 || pause(milliseconds{0});
        });
        std::fflush(stdout);
        if (m_stopSignal != 0)
            return stoppedCode();
        if (!read) {
            qCWarning(lcCli).noquote() << store.lastError().text;
            return kExitHistory;
        }
    }
    if (!store.lastError().ok()) {
        qCWarning(lcCli).noquote() << store.lastError().text;
        return kExitHistory;
    }
    return kExitOk;
}

int CliRunner::scan() {
    if (!open())
        return kExitPortClosed;
    QList<int32_t> found;
    for (int32_t address : m_options.addresses) {
        if (!pause(milliseconds{0}))
            return stoppedCode();
        if (m_session.probe(address))
            found.append(address);
    }
    if (!m_format.boardHeader().isEmpty())
        print(m_format.boardHeader());
    int boards = 0;
    bool complete = true;
    for (int32_t address : found) {
        if (!pause(milliseconds{0}))
            return stoppedCode();
        const CycleResult result = m_session.cycleAt(address);
        // Every address that answered the probe gets its line; what could not be read is told there as not read,
        // on stderr, and in the exit code.
        print(m_format.board(result));
        if (!result.answering()) {
            // Something answered the probe, but no board that answers K with 1.
            qCWarning(lcCli).noquote() << QStringLiteral("address %1 answered, but no board there answers its "
                                                         "check")
                                              .arg(address);
            complete = false;
            continue;
        }
        ++boards;
        for (int channel = 0; channel < 2; ++channel) {
            if (result.readings[static_cast<std::size_t>(channel)])
                continue;
            qCWarning(lcCli).noquote() << channelName(result, channel) + QStringLiteral(": the sensor does not answer");
            complete = false;
        }
    }
    if (boards == 0)
        qCWarning(lcCli) << "no board answered";
    return boards > 0 && complete ? kExitOk : kExitNoAnswer;
}

int CliRunner::set() {
    if (!open())
        return kExitPortClosed;
    const int channel = m_options.channel;
    const auto ch = static_cast<std::size_t>(channel);
    const CycleResult before = m_session.cycle(0);
    if (!before.answering()) {
        qCWarning(lcCli).noquote() << BoardSession::boardName(before.link) + QStringLiteral(" does not answer: nothing "
                                                                                            "written");
        return kExitNoAnswer;
    }
    const auto& seen = before.readings[ch];
    if (!seen || !seen->present) {
        qCWarning(lcCli).noquote() << channelName(before, channel) +
                                          (seen ? QStringLiteral(": no sensor: nothing written")
                                                : QStringLiteral(": the sensor does not answer: nothing written"));
        return kExitNoAnswer;
    }
    // The same write the window makes: the monitor converts the texts and writes after the channel's reads; the
    // cycle after that reads the scratchpad back and says what became of it (a read that fails gets a few more).
    ThresholdRequest request;
    request.channel = channel;
    request.thresholds = m_options.thresholds;
    request.basedOn = seen->sequence;
    m_session.requestThresholds(0, request);
    std::optional<ThresholdResult> outcome;
    CycleResult last = before;
    for (int i = 0; i < 2 + BoardMonitor::kConfirmCycles && !outcome; ++i) {
        // The sensor copies its scratchpad to the EEPROM within 10 ms: the read that checks the write waits for it.
        if (i > 0 && !pause(kCopyTime))
            return stoppedCode();
        last = m_session.cycle(0);
        if (last.threshold && last.threshold->channel == channel)
            outcome = last.threshold;
    }
    const QString where = channelName(last, channel) + QStringLiteral(": ");
    if (!outcome) {
        qCWarning(lcCli).noquote() << where + QStringLiteral("the write could not be read back");
        return kExitNoAnswer;
    }
    switch (outcome->outcome) {
    case ThresholdResult::Outcome::Written:
        print(where + QStringLiteral("TH %1 °C, TL %2 °C written, copied to the EEPROM and read back")
                          .arg(outcome->th)
                          .arg(outcome->tl));
        return kExitOk;
    case ThresholdResult::Outcome::Unchanged: // what was asked for holds, and no EEPROM copy was spent on it
        print(where + outcome->reason);
        return kExitOk;
    case ThresholdResult::Outcome::Refused:
    case ThresholdResult::Outcome::Dropped:
    case ThresholdResult::Outcome::NotWritten:
        break;
    }
    qCWarning(lcCli).noquote() << where + outcome->reason;
    return kExitNoAnswer;
}

} // namespace es1wr
