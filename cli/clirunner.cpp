// The commands of es1wr-cli: read, watch, scan, set, history and mqtt-forget, each ending with its exit code.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clirunner.h"

#include "cli/clilog.h"
#include "cli/csvfile.h"
#include "cli/eventcommand.h"
#include "cli/eventlog.h"
#include "cli/exitcode.h"
#include "cli/fahrenheit.h"
#include "cli/historyformat.h"
#include "cli/readingwriter.h"
#include "export/metricsexport.h"
#include "export/mqttexport.h"
#include "export/mqttforget.h"
#include "export/webexport.h"
#include "monitor/boardread.h"
#include "monitor/consumeroutputs.h"
#include "monitor/linktexts.h"
#include "monitor/outsidetext.h"
#include "monitor/sensortexts.h"
#include "service/lineservice.h"
#include "service/socketpath.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace es1wr {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The sensor copies its scratchpad to the EEPROM within 10 ms; a read before then is fine, but the EEPROM is
// given its time before the read that checks the write.
constexpr milliseconds kCopyTime{20};
// How often a command that waits for the line's thread looks at what it handed over (and at the signals).
constexpr milliseconds kLook{10};
// How often an attached watch whose holder went tries the line again.
constexpr milliseconds kRetakeEvery{250};

QString channelName(const CycleResult& result, int channel) {
    const QString name = QStringLiteral("channel %1").arg(channel + 1);
    return result.id.masterSlave() ? result.id.name() + QStringLiteral(", ") + name : name;
}

// The names and, for a watch, the history it records into.
LineCompanions::Options companionsOf(const CliOptions& options) {
    LineCompanions::Options companions;
    if (!options.names.isEmpty())
        companions.names = QStringList{options.names};
    if (options.command == CliOptions::Command::Watch) {
        companions.history = options.history;
        companions.historyKeepDays = options.keepDays;
    }
    return companions;
}
} // namespace

CliRunner::CliRunner(const CliOptions& options, StopSignals& stopSignals)
    : m_options(options), m_signals(stopSignals), m_companions(companionsOf(options)),
      m_format(options.format, options.fahrenheit) {
    m_monitor.setNames(m_companions.names());
    m_monitor.setSettings(options.link);
    m_monitor.setAddresses(std::vector<int32_t>(options.addresses.begin(), options.addresses.end()));
    if (!options.device.isEmpty())
        m_monitor.setPortDevice(options.link.port, options.device);
    // Cycles run on this thread: the monitor's signal comes straight back during them.
    QObject::connect(&m_monitor, &LineMonitor::linkStatusChanged, [this](const LinkStatus& s) { onLinkStatus(s); });
}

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
    case CliOptions::Command::MqttForget:
        return mqttForget();
    }
    return kExitUsage;
}

void CliRunner::print(const QString& line) {
    ReadingWriter::print(line);
}

bool CliRunner::open() {
    m_monitor.openLink();
    const LinkStatus status = m_monitor.portStatus(m_options.link.port);
    // The caller says why the port does not open: no second line about it here.
    m_told = status;
    if (status.up())
        return true;
    // Held by a program of ours: this one attaches to it and asks it.
    if (attachToHolder(status))
        return true;
    qCWarning(lcCli).noquote() << QStringLiteral("cannot open %1: %2")
                                      .arg(LinkTexts::port(status.port, status.device),
                                           LinkTexts::problem(status, LinkTexts::Where::CommandLine));
    return false;
}

bool CliRunner::attachToHolder(const LinkStatus& status) {
    if (status.code != LinkStatus::Code::InUse)
        return false;
    const QStringList sockets = SocketPath().servedAt(status.device);
    if (sockets.isEmpty())
        return false;
    auto client = std::make_unique<LineClient>();
    QString why;
    if (!client->attach(sockets, QStringLiteral("es1wr-cli"), &why)) {
        qCInfo(lcCli).noquote() << QStringLiteral("cannot attach: ") + why;
        return false;
    }
    qCInfo(lcCli).noquote() << QStringLiteral("%1 is held by %2 (pid %3): attached to it")
                                   .arg(LinkTexts::port(status.port, status.device), client->holder().program)
                                   .arg(client->holder().pid);
    m_attached = std::move(client);
    return true;
}

bool CliRunner::takeOver(const Pause& waitFor) {
    qCWarning(lcCli).noquote() << QStringLiteral("%1, which held the line, went (%2): opening the line")
                                      .arg(m_attached->holder().program, m_attached->whyGone());
    {
        std::lock_guard lock(m_commandsMutex);
        m_attached.reset();
        // Commands not sent yet go to the line as this watch's own; those the holder took went with it.
        for (const auto& [board, request] : std::exchange(m_commands, {}))
            m_monitor.requestThresholds(board, request);
        m_commandsSent.clear();
    }
    // The holder's lock goes with it; a program that was quicker holds the line now and is attached to instead.
    do {
        m_monitor.openLink();
        const LinkStatus status = m_monitor.portStatus(m_options.link.port);
        if (status.up())
            return true; // said by the link's status, as a line that comes back
        if (attachToHolder(status))
            return true;
    } while (waitFor(kRetakeEvery));
    return false;
}

void CliRunner::sendCommands() {
    std::vector<std::pair<BoardId, ThresholdRequest>> commands;
    {
        std::lock_guard lock(m_commandsMutex);
        commands.swap(m_commands);
    }
    for (const auto& [board, request] : commands) {
        if (const std::optional<int64_t> id = m_attached->send(SetRequest::of(board.address, request)))
            m_commandsSent[*id] = {board, request.channel};
    }
}

bool CliRunner::pollAttached(const Pause& waitFor, const std::vector<CycleSink*>& sinks, bool* complete) {
    const std::vector<int32_t> boards = boardsOnLine();
    if (!m_attached->send(WatchRequest{boards, m_options.interval.count(), true, {}}))
        return true;
    // The holder's own cycles of the boards come too: this watch takes each board's at its interval, as it would
    // poll it on the line.
    const auto taken = m_options.interval * 9 / 10;
    std::map<int32_t, QDateTime> last;
    std::size_t inSweep = 0;
    bool sweepComplete = true;
    while (waitFor(kLook)) {
        sendCommands();
        while (const std::optional<LineReply> reply = m_attached->next(milliseconds{0})) {
            if (const auto* t = std::get_if<ThresholdReply>(&reply->body)) {
                for (CycleSink* sink : sinks)
                    sink->thresholdResult(t->board, t->result);
                continue;
            }
            // A command's outcome comes as the holder's cycles and threshold lines carry it; a refusal comes here.
            if (const auto sent = reply->id ? m_commandsSent.find(*reply->id) : m_commandsSent.end();
                sent != m_commandsSent.end()) {
                const auto [board, channel] = sent->second;
                m_commandsSent.erase(sent);
                if (const auto* e = std::get_if<ErrorReply>(&reply->body)) {
                    const ThresholdResult refused{
                        channel, ThresholdResult::Outcome::Refused,
                        QStringLiteral("%1, which holds the line: %2").arg(m_attached->holder().program, e->text)};
                    for (CycleSink* sink : sinks)
                        sink->thresholdResult(board, refused);
                }
                continue;
            }
            if (const auto* e = std::get_if<ErrorReply>(&reply->body)) {
                qCWarning(lcCli).noquote()
                    << QStringLiteral("%1, which holds the line: %2").arg(m_attached->holder().program, e->text);
                return false;
            }
            const auto* c = std::get_if<CycleReply>(&reply->body);
            if (!c)
                continue;
            const CycleResult& result = c->cycle;
            QDateTime& before = last[result.id.address];
            if (before.isValid() && result.board.time.isValid() && before.msecsTo(result.board.time) < taken.count()) {
                // Not this watch's reading, but a write it settled is news to it (a command of this watch's).
                for (const ThresholdResult& t : result.thresholds)
                    for (CycleSink* sink : sinks)
                        sink->thresholdResult(result.id, t);
                continue;
            }
            before = result.board.time;
            for (CycleSink* sink : sinks)
                sink->cycle(result);
            sweepComplete = sweepComplete && result.complete();
            if (++inSweep < boards.size())
                continue;
            *complete = std::exchange(sweepComplete, true);
            inSweep = 0;
            if (m_options.count && ++m_sweepsDone >= *m_options.count)
                return false;
        }
        if (m_attached->gone())
            return true;
    }
    return false;
}

void CliRunner::onLinkStatus(const LinkStatus& status) {
    // The status the link opened with is open()'s to tell.
    if (!m_told) {
        m_told = status;
        return;
    }
    if (m_told->code == status.code && m_told->device == status.device)
        return;
    const bool wasDown = !m_told->up();
    m_told = status;
    const QString port = LinkTexts::port(status.port, status.device);
    if (!status.up())
        qCWarning(lcCli).noquote() << port + QStringLiteral(": ") +
                                          LinkTexts::problem(status, LinkTexts::Where::CommandLine);
    else if (wasDown)
        qCInfo(lcCli).noquote() << port + QStringLiteral(": open again");
}

bool CliRunner::pause(milliseconds time) {
    const auto until = Clock::now() + time;
    while (m_stopSignal == 0) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        const int signal = m_signals.next(std::max(left, milliseconds{0}));
        if (signal == SIGHUP && m_output) {
            QString why;
            if (!m_output->open(&why))
                qCWarning(lcCli).noquote()
                    << QStringLiteral("cannot open %1 again: %2").arg(OutsideText::printable(m_output->path()), why);
        } else if (signal != 0 && signal != SIGHUP) {
            m_stopSignal = signal;
        } else if (signal == 0 && left <= milliseconds{0}) {
            break;
        }
    }
    return m_stopSignal == 0;
}

bool CliRunner::until(const std::function<bool()>& ready) {
    while (!ready())
        if (!pause(kLook))
            return false;
    return true;
}

std::vector<int32_t> CliRunner::boardsOnLine() const {
    if (!m_options.link.masterSlave())
        return {0};
    return std::vector<int32_t>(m_options.addresses.begin(), m_options.addresses.end());
}

std::optional<LineReply> CliRunner::ask(LineRequestBody request, const std::function<bool(const LineReply&)>& wanted) {
    const std::optional<int64_t> id = m_attached->send(std::move(request));
    std::optional<LineReply> reply;
    const bool came =
        id && until([&] {
            while ((reply = m_attached->next(milliseconds{0})))
                if (reply->id == id && (wanted(*reply) || std::holds_alternative<ErrorReply>(reply->body)))
                    return true;
            return m_attached->gone();
        });
    if (!came)
        return std::nullopt;
    if (!reply || m_attached->gone()) {
        qCWarning(lcCli).noquote()
            << QStringLiteral("%1, which held the line: %2").arg(m_attached->holder().program, m_attached->whyGone());
        return std::nullopt;
    }
    if (const auto* error = std::get_if<ErrorReply>(&reply->body)) {
        qCWarning(lcCli).noquote()
            << QStringLiteral("%1, which holds the line: %2").arg(m_attached->holder().program, error->text);
        return std::nullopt;
    }
    return reply;
}

std::optional<CycleResult> CliRunner::next(ResultQueue& queue) {
    std::optional<CycleResult> result;
    until([&] { return (result = queue.take()).has_value(); });
    return result;
}

bool CliRunner::check(const CycleResult& result) const {
    if (!result.answering()) {
        qCWarning(lcCli).noquote() << result.id.name() + QStringLiteral(" does not answer");
        return false;
    }
    bool complete = true;
    for (int channel = 0; channel < 2; ++channel) {
        const auto& r = result.readings[static_cast<size_t>(channel)];
        if (!r && result.failures[static_cast<size_t>(channel)] == ReadFailure::Impossible)
            qCWarning(lcCli).noquote() << channelName(result, channel) +
                                              QStringLiteral(": the sensor's temperature register holds no "
                                                             "temperature it can measure (outside -55..+125 °C): not "
                                                             "a reading");
        else if (!r)
            qCWarning(lcCli).noquote() << channelName(result, channel) + QStringLiteral(": the sensor does not answer");
        else if (r->present && !r->temperature())
            qCWarning(lcCli).noquote() << channelName(result, channel) + QStringLiteral(": ") +
                                              SensorTexts::family(r->rom) +
                                              QStringLiteral(", no thermometer this program reads");
        else if (r->present && !r->converted)
            qCWarning(lcCli).noquote() << channelName(result, channel) +
                                              QStringLiteral(": the sensor has not finished a conversion");
        complete = complete && r && (!r->present || r->hasTemperature());
    }
    return complete;
}

int CliRunner::read() {
    if (!open())
        return kExitPortClosed;
    if (m_attached) {
        const auto results = ask(ReadRequest{boardsOnLine()},
                                 [](const LineReply& r) { return std::holds_alternative<ReadReply>(r.body); });
        if (!results)
            return m_stopSignal != 0 ? stoppedCode() : kExitPortClosed;
        return tellRead(std::get<ReadReply>(results->body).cycles);
    }
    std::vector<int32_t> addresses;
    for (const BoardId& board : m_monitor.boards())
        addresses.push_back(board.address);
    // The cycles run on the monitor's thread; this one takes the signals meanwhile.
    std::mutex mutex;
    std::optional<std::vector<CycleResult>> read;
    {
        BoardRead reading(m_monitor, addresses, [&](std::vector<CycleResult> results) {
            std::lock_guard lock(mutex);
            read = std::move(results);
        });
        m_monitor.start(LineMonitor::Start::ConsumersOnly);
        const bool whole = until([&] {
            std::lock_guard lock(mutex);
            return read.has_value();
        });
        m_monitor.stop(); // a stop signal lets the cycle in progress end
        if (!whole)
            return stoppedCode();
    }
    return tellRead(*read);
}

int CliRunner::tellRead(const std::vector<CycleResult>& results) {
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
            qCWarning(lcCli).noquote()
                << QStringLiteral("cannot open %1: %2").arg(OutsideText::printable(m_options.output), why);
            return kExitUsage;
        }
        if (file->keepsOlderColumns())
            qCWarning(lcCli).noquote() << QStringLiteral("%1 was begun by an earlier version: its lines keep the "
                                                         "columns its header names (a new file has them all: %2)")
                                              .arg(OutsideText::printable(m_options.output), m_format.readingHeader());
        m_output = file.get();
    }
    // The exporters start before the line opens: a credentials file or a metrics port that cannot be had ends the
    // watch with nothing sent.
    // What is known of each board, kept once for every exporter.
    const BoardStates& states = m_companions.states();
    std::vector<std::unique_ptr<ReadingExport>> exports;
    QList<LinkSettings> boards;
    for (int32_t address : m_options.addresses) {
        LinkSettings s = m_options.link;
        s.slaveAddress = address;
        boards << s;
    }
    if (m_options.mqtt.enabled())
        exports.push_back(std::make_unique<MqttExport>(m_options.mqtt, boards, states));
    if (m_options.metrics.enabled())
        exports.push_back(std::make_unique<MetricsExport>(m_options.metrics, boards, states));
    if (m_options.web.enabled())
        exports.push_back(std::make_unique<WebExport>(m_options.web, boards, m_options.history));
    for (const auto& e : exports) {
        QString why;
        if (!e->start(&why)) {
            qCWarning(lcCli).noquote() << why;
            return e->fault().isEmpty() ? kExitUsage : kExitNodeHeld;
        }
    }
    if (m_companions.historyWanted()) {
        const HistoryStore::Status status = m_companions.startHistory();
        if (!status.ok()) {
            qCWarning(lcCli).noquote() << QStringLiteral("cannot record: ") + status.text;
            return kExitHistory;
        }
    }
    if (!open())
        return kExitPortClosed;
    // While this watch holds the line, it serves it to the other programs of ours that would open it: they attach
    // and ask this watch.
    SocketPath paths;
    LineService::Options serving;
    // The service is known by its unit's name (the unit says it: es1wr-watch@hall), a watch in a terminal as such.
    const QString unit = qEnvironmentVariable("ES1WR_UNIT");
    static const QRegularExpression unitName(QStringLiteral("^es1wr-watch@[A-Za-z0-9_.:-]{1,64}$"));
    serving.program = unitName.match(unit).hasMatch() ? unit : QStringLiteral("es1wr-cli watch");
    serving.scope =
        paths.folder(SocketPath::Scope::User).isEmpty() ? SocketPath::Scope::Service : SocketPath::Scope::User;
    serving.paths = paths;
    serving.writes = m_options.attachedSet;
    serving.period = m_options.interval;
    LineService service(m_monitor, serving);
    bool served = false;
    const auto serve = [&] {
        QString why;
        served = service.start(m_monitor.portStatus(m_options.link.port).device, &why);
        if (served)
            m_companions.addSink(&service.eventSink());
        else
            qCInfo(lcCli).noquote() << QStringLiteral("the line is not served to other programs: ") + why;
    };
    const auto notServing = qScopeGuard([this, &service, &served] {
        if (served)
            m_companions.removeSink(&service.eventSink());
    });
    ReadingWriter writer(m_format, file.get());
    writer.start();

    // Runs of --on-event still going when the watch ends get their time limit, no more.
    std::unique_ptr<EventCommand> command;
    if (!m_options.onEvent.isEmpty())
        command = std::make_unique<EventCommand>(m_options.onEvent, m_options.onEventTimeLimit);
    if (command) {
        // A stop signal gives what is queued one time limit, then the run's group is ended: the watch waits for
        // that, and a second signal ends the group with the watch.
        m_signals.setGrace(command->longestFinish() + StopSignals::kGrace);
        m_signals.setLastWords(&EventCommand::endRunning);
    }
    EventLog events(command.get());
    m_companions.addSink(&events);
    const auto keepNoEvents = qScopeGuard([this, &events] { m_companions.removeSink(&events); });
    // An exporter that cannot go on (a watch that reached the broker late and found another holding its node)
    // ends the watch within half a second.
    QString fault;
    Pause waitFor = [this](milliseconds time) { return pause(time); };
    if (!exports.empty())
        waitFor = [this, &exports, &fault](milliseconds time) {
            const auto until = Clock::now() + time;
            do {
                for (const auto& e : exports)
                    if (fault.isEmpty())
                        fault = e->fault();
                if (!fault.isEmpty())
                    return false;
            } while (pause(std::min(std::chrono::ceil<milliseconds>(until - Clock::now()), milliseconds{500})) &&
                     Clock::now() < until);
            return m_stopSignal == 0;
        };
    // Threshold commands go to the monitor as they are taken; it writes each at its board's next cycle. Attached,
    // they go to the holder, which writes them as its own (or refuses them).
    for (const auto& e : exports)
        e->setRequestHandler([this](const BoardId& board, const ThresholdRequest& request) {
            std::lock_guard lock(m_commandsMutex);
            if (m_attached)
                m_commands.emplace_back(board, request);
            else
                m_monitor.requestThresholds(board, request);
        });
    // First the companions (board states, events, history): the exporters read the board states as this cycle
    // left them.
    std::vector<CycleSink*> sinks{&m_companions};
    for (const auto& e : exports)
        sinks.push_back(e.get());
    sinks.push_back(&writer);
    bool complete = true;
    // Attached, the holder's cycles come here; when it goes, this watch opens the line itself (or attaches to the
    // program that was quicker).
    while (m_attached && pollAttached(waitFor, sinks, &complete) && takeOver(waitFor)) {
    }
    if (!m_attached && m_stopSignal == 0 && fault.isEmpty() && !(m_options.count && m_sweepsDone >= *m_options.count)) {
        serve();
        complete = poll(waitFor, sinks, served ? &service : nullptr);
    }
    if (command)
        command->finish();
    if (m_companions.historyWanted()) {
        m_companions.stopHistory(); // what is pending is written before the program ends
        if (!m_companions.recorder().status().ok())
            return kExitHistory;
    }
    if (!fault.isEmpty()) {
        qCWarning(lcCli).noquote() << fault;
        return kExitNodeHeld;
    }
    return complete ? kExitOk : kExitNoAnswer;
}

bool CliRunner::poll(const Pause& waitFor, const std::vector<CycleSink*>& sinks, CycleSink* server) {
    // The sweeps run on the monitor's thread, each --interval from the start of the one before (at once when a sweep
    // took longer); this thread takes the signals meanwhile.
    struct Sweeps {
        std::mutex mutex;
        std::size_t boards = 0;   // of the sweep in progress, done
        bool complete = true;     // of the sweep in progress
        bool lastComplete = true; // of the last whole sweep
        bool finished = false;
    } sweeps;
    const std::size_t count = boards();
    const std::vector<int32_t> addresses(m_options.addresses.begin(), m_options.addresses.end());
    const LineMonitor::Rate rate{m_options.interval, true};
    std::atomic<quint64> consumer = 0;
    // The outputs take this watch's cycles, at its interval: not those the programs attached to it ask for.
    ConsumerOutputs outputs(sinks);
    const auto onResult = [this, &sweeps, count, &consumer, &outputs](const CycleResult& result) {
        outputs.take(result);
        std::lock_guard lock(sweeps.mutex);
        sweeps.complete = sweeps.complete && result.complete();
        if (++sweeps.boards < count)
            return;
        sweeps.lastComplete = std::exchange(sweeps.complete, true);
        sweeps.boards = 0;
        if (m_options.count && ++m_sweepsDone >= *m_options.count) {
            sweeps.finished = true;
            m_monitor.removeConsumer(consumer); // no further sweep begins
        }
    };
    // The first sweep starts the conversions; what its reads found may be the 85 °C of power-up: no sink has it.
    // The sinks come in at its end, the sweeps that count one conversion time later.
    std::size_t warmedUp = 0;
    m_monitor.setInterleave(m_options.interleave);
    m_monitor.addConsumer(addresses, LineMonitor::Rate{rate.interval, true, {}, 1}, [&](const CycleResult&) {
        if (++warmedUp < count)
            return;
        m_monitor.addSink(&outputs);
        if (server)
            m_monitor.addSink(server); // every cycle of the line, for the programs attached
        consumer = m_monitor.addConsumer(
            addresses, LineMonitor::Rate{rate.interval, rate.fromStart, LineMonitor::kFirstReadingWait}, onResult);
    });
    m_monitor.start(LineMonitor::Start::ConsumersOnly);
    // A stop signal ends the watch after the cycle in progress.
    while (waitFor(milliseconds{50})) {
        std::lock_guard lock(sweeps.mutex);
        if (sweeps.finished)
            break;
    }
    m_monitor.stop();
    if (consumer != 0)
        m_monitor.removeConsumer(consumer);
    m_monitor.removeSink(&outputs);
    if (server)
        m_monitor.removeSink(server);
    std::lock_guard lock(sweeps.mutex);
    // A sweep a stop cut short tells as far as it went.
    return sweeps.boards > 0 ? sweeps.complete : sweeps.lastComplete;
}

int CliRunner::history() {
    HistoryStore store;
    const HistoryStore::Status status = store.open(m_options.history, HistoryStore::Access::Read);
    if (!status.ok()) {
        qCWarning(lcCli).noquote() << status.text;
        return kExitHistory;
    }
    const HistoryFormat format(m_options.format, m_options.fahrenheit, m_companions.names()->current());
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
    if (!m_format.boardHeader().isEmpty())
        print(m_format.boardHeader());
    if (m_attached)
        return scanAttached();
    // The monitor's scan driver asks the addresses on its thread; what it tells comes here in order.
    ScanQueue queue;
    const std::array connections{
        QObject::connect(&m_monitor, &LineMonitor::scanProgress,
                         [&queue](quint64, int asked, int, int32_t) {
                             queue.push({asked, {}, {}});
                         }),
        QObject::connect(&m_monitor, &LineMonitor::scanFound,
                         [&queue](quint64, const CycleResult& board) {
                             queue.push({{}, board, {}});
                         }),
        QObject::connect(&m_monitor, &LineMonitor::scanFinished, [&queue](quint64, const QString& why) {
            queue.push({{}, {}, why});
        })};
    const auto done = qScopeGuard([this, &connections] {
        m_monitor.stop();
        for (const auto& c : connections)
            QObject::disconnect(c);
    });
    m_monitor.start(LineMonitor::Start::ConsumersOnly);
    const quint64 scan =
        m_monitor.startScan(std::vector<int32_t>(m_options.addresses.begin(), m_options.addresses.end()));
    return tellScan(queue, [this, scan] { m_monitor.stopScan(scan); });
}

int CliRunner::scanAttached() {
    const std::optional<int64_t> id =
        m_attached->send(ScanRequest{std::vector<int32_t>(m_options.addresses.begin(), m_options.addresses.end())});
    if (!id)
        return kExitPortClosed;
    // The holder asks between its cycles and tells as it goes; its news come through the queue as the line's do.
    ScanQueue queue;
    const auto feed = [this, &queue, id] {
        while (const std::optional<LineReply> reply = m_attached->next(milliseconds{0})) {
            if (reply->id != id)
                continue;
            if (const auto* p = std::get_if<ScanProgressReply>(&reply->body))
                queue.push({p->asked, {}, {}});
            else if (const auto* f = std::get_if<ScanFoundReply>(&reply->body))
                queue.push({{}, f->cycle, {}});
            else if (const auto* d = std::get_if<ScanDoneReply>(&reply->body))
                queue.push({{}, {}, d->why});
            else if (const auto* e = std::get_if<ErrorReply>(&reply->body))
                queue.push({{}, {}, e->text});
        }
        if (m_attached->gone())
            queue.push({{}, {}, m_attached->whyGone()});
    };
    return tellScan(
        queue, [] {}, feed);
}

int CliRunner::tellScan(ScanQueue& queue, const std::function<void()>& stopScan, const std::function<void()>& feed) {
    const auto noProgress = qScopeGuard([] { CliLog::setProgress({}); });
    const qsizetype total = m_options.addresses.size();
    int asked = 0;
    int boards = 0;
    bool complete = true;
    // Each board is printed as soon as it is found: a whole bus takes seconds (4 s at 19200 baud, 9 s at 1200).
    const auto showProgress = [&] {
        if (asked < total)
            CliLog::setProgress(QStringLiteral("scanning address %1 (%2 of %3), %4 found")
                                    .arg(m_options.addresses[asked])
                                    .arg(asked + 1)
                                    .arg(total)
                                    .arg(boards));
    };
    for (;;) {
        showProgress();
        std::optional<ScanTold> t;
        if (!until([&] {
                if (feed)
                    feed();
                return (t = queue.take()).has_value();
            })) {
            stopScan();
            return stoppedCode();
        }
        if (t->asked) {
            asked = *t->asked;
        } else if (t->finished) {
            // The addresses asked while the line was away got no answer from anyone.
            if (!t->finished->isEmpty())
                return lostLine(asked, boards);
            break;
        } else {
            CliLog::setProgress({});
            // Every address that answered the probe gets its line; what could not be read is told there as not
            // read, on stderr, and in the exit code.
            print(m_format.board(*t->found));
            if (!t->found->linkStatus.up())
                return lostLine(asked, boards + (t->found->answering() ? 1 : 0));
            boards += t->found->answering() ? 1 : 0;
            complete = checkFound(*t->found) && complete;
        }
    }
    if (boards == 0)
        qCWarning(lcCli) << "no board answered";
    return boards > 0 && complete ? kExitOk : kExitNoAnswer;
}

bool CliRunner::checkFound(const CycleResult& result) const {
    if (!result.answering()) {
        // Something answered the probe, but no board that answers K with 1.
        qCWarning(lcCli).noquote()
            << QStringLiteral("address %1 answered, but no board there answers its check").arg(result.id.address);
        return false;
    }
    bool complete = true;
    for (int channel = 0; channel < 2; ++channel) {
        if (result.readings[static_cast<std::size_t>(channel)])
            continue;
        qCWarning(lcCli).noquote() << channelName(result, channel) + QStringLiteral(": the sensor does not answer");
        complete = false;
    }
    return complete;
}

int CliRunner::lostLine(qsizetype next, int boards) {
    CliLog::setProgress({});
    // The addresses asked while the line was away got no answer from anyone: a scan that went on would pass over the
    // boards there as missing, and the line that comes back may be another bus.
    const qsizetype total = m_options.addresses.size();
    QString notAsked = QStringLiteral("no address was left to ask");
    if (next < total)
        notAsked = QStringLiteral("%1 of %2 addresses were not asked, from %3 on")
                       .arg(total - next)
                       .arg(total)
                       .arg(m_options.addresses[next]);
    const QString found = boards == 1 ? QStringLiteral("1 board") : QStringLiteral("%1 boards").arg(boards);
    qCWarning(lcCli).noquote()
        << QStringLiteral("the scan lost the line: %1; %2 found before that").arg(notAsked, found);
    // Standard output says so too, as its last line: the boards above it are not the whole bus.
    print(m_format.scanIncomplete(QStringLiteral("the line was lost; %1; %2 found before that").arg(notAsked, found),
                                  next < total ? std::optional<int>(m_options.addresses[next]) : std::nullopt,
                                  total - next));
    return kExitNoAnswer;
}

int CliRunner::mqttForget() {
    const MqttOptions& mqtt = m_options.mqtt;
    MqttForget forget(mqtt, m_options.boards);
    QString why;
    const MqttForget::Outcome outcome = forget.run(
        m_options.dryRun, [this] { return pause(milliseconds{0}); }, &why);
    switch (outcome) {
    case MqttForget::Outcome::Done:
        break;
    case MqttForget::Outcome::Held:
        qCWarning(lcCli).noquote() << why;
        return kExitUsage;
    case MqttForget::Outcome::Failed:
        qCWarning(lcCli).noquote() << why;
        return kExitBroker;
    case MqttForget::Outcome::Stopped:
        return stoppedCode();
    }
    const QStringList configs = forget.configs();
    const QStringList states = forget.states();
    for (const QString& topic : configs + states)
        print(topic);
    QStringList boards;
    for (const QString& b : m_options.boards)
        boards << (b == QStringLiteral("p2p") ? QStringLiteral("the point-to-point board")
                                              : QStringLiteral("board ") + b);
    const QString what = (boards.isEmpty() ? QString() : boards.join(QStringLiteral(", ")) + QStringLiteral(" of ")) +
                         QStringLiteral("node '%1' on %2:%3").arg(mqtt.node, mqtt.host, QString::number(mqtt.port));
    if (configs.isEmpty() && states.isEmpty())
        qCInfo(lcCli).noquote() << QStringLiteral("nothing of %1 is kept on the broker").arg(what);
    else
        qCInfo(lcCli).noquote() << QStringLiteral("%1: %2 discovery configs and %3 retained states %4")
                                       .arg(what)
                                       .arg(configs.size())
                                       .arg(states.size())
                                       .arg(m_options.dryRun ? QStringLiteral("would be removed (nothing removed)")
                                                             : QStringLiteral("removed"));
    return kExitOk;
}

int CliRunner::set() {
    if (!open())
        return kExitPortClosed;
    if (m_attached)
        return setAttached();
    // The cycles run on the monitor's thread, one at a time as this command asks; this one takes the signals.
    m_monitor.start(LineMonitor::Start::ConsumersOnly);
    const auto done = qScopeGuard([this] { m_monitor.stop(); });
    const int32_t board = m_monitor.boards().front().address;
    ResultQueue results;
    const auto collect = [&results](const CycleResult& r) { results.push(r); };
    m_monitor.addConsumer({board}, LineMonitor::Rate{kCopyTime, false, {}, 1}, collect);
    const std::optional<CycleResult> before = next(results);
    if (!before)
        return stoppedCode();
    int code = kExitOk;
    const std::optional<ThresholdRequest> request = thresholdRequest(*before, &code);
    if (!request)
        return code;
    m_monitor.requestThresholds(before->id, *request);
    std::optional<ThresholdResult> outcome;
    CycleResult last = *before;
    // The sensor copies its scratchpad to the EEPROM within 10 ms: the read that checks the write waits for it.
    const quint64 confirming = m_monitor.addConsumer(
        {board}, LineMonitor::Rate{kCopyTime, false, {}, 2 + LineMonitor::kConfirmCycles}, collect);
    for (int i = 0; i < 2 + LineMonitor::kConfirmCycles && !outcome; ++i) {
        const std::optional<CycleResult> r = next(results);
        if (!r)
            return stoppedCode();
        last = *r;
        if (const auto t = last.threshold(m_options.channel))
            outcome = t;
    }
    m_monitor.removeConsumer(confirming);
    return tellThreshold(last, outcome);
}

int CliRunner::setAttached() {
    // A cycle of the board begun after the request tells what the sensor holds now; the holder's cycles of it come
    // back to back while this program watches, as they do on the line.
    const int32_t board = boardsOnLine().front();
    const std::optional<int64_t> watch =
        m_attached->send(WatchRequest{{board}, LineMonitor::kCommInterval.count(), true, {}});
    std::optional<CycleResult> before;
    QString refused;
    const bool came = watch && until([&] {
                          while (const std::optional<LineReply> r = m_attached->next(milliseconds{0})) {
                              if (const auto* c = std::get_if<CycleReply>(&r->body); c && c->cycle.id.address == board)
                                  before = c->cycle;
                              else if (const auto* e = std::get_if<ErrorReply>(&r->body); e && r->id == watch)
                                  refused = e->text;
                              if (before || !refused.isEmpty())
                                  return true;
                          }
                          return m_attached->gone();
                      });
    if (!came)
        return m_stopSignal != 0 ? stoppedCode() : kExitPortClosed;
    if (!before) {
        qCWarning(lcCli).noquote() << QStringLiteral("%1, which holds the line: %2")
                                          .arg(m_attached->holder().program,
                                               refused.isEmpty() ? m_attached->whyGone() : refused);
        return kExitPortClosed;
    }
    int code = kExitOk;
    const std::optional<ThresholdRequest> request = thresholdRequest(*before, &code);
    if (!request) {
        m_attached->send(UnwatchRequest{});
        return code;
    }
    const std::optional<LineReply> done = ask(SetRequest::of(board, *request), [](const LineReply& r) {
        return std::holds_alternative<SetDoneReply>(r.body);
    });
    m_attached->send(UnwatchRequest{});
    if (!done)
        return m_stopSignal != 0 ? stoppedCode() : kExitPortClosed;
    return tellThreshold(*before, std::get<SetDoneReply>(done->body).result);
}

std::optional<ThresholdRequest> CliRunner::thresholdRequest(const CycleResult& before, int* exitCode) const {
    const int channel = m_options.channel;
    *exitCode = kExitNoAnswer;
    if (!before.answering()) {
        qCWarning(lcCli).noquote() << before.id.name() + QStringLiteral(" does not answer: nothing written");
        return std::nullopt;
    }
    const auto& seen = before.readings[static_cast<std::size_t>(channel)];
    if (!seen || !seen->present) {
        qCWarning(lcCli).noquote() << channelName(before, channel) +
                                          (seen ? QStringLiteral(": no sensor: nothing written")
                                                : QStringLiteral(": the sensor does not answer: nothing written"));
        return std::nullopt;
    }
    for (const QString& line : m_options.rounded)
        qCInfo(lcCli).noquote() << line;
    // A threshold not given stays as the sensor holds it when the write is made; this read tells what that is.
    const int th = m_options.th ? int{*m_options.th} : seen->th();
    const int tl = m_options.tl ? int{*m_options.tl} : seen->tl();
    if (th < tl)
        qCWarning(lcCli).noquote() << channelName(before, channel) +
                                          QStringLiteral(": TH %1 °C is below TL %2 °C: the sensor will report an "
                                                         "alarm at every temperature; written all the same")
                                              .arg(th)
                                              .arg(tl);
    // The same write the window makes: the monitor writes after the channel's reads; the cycle after that reads
    // the scratchpad back and says what became of it (a read that fails gets a few more).
    ThresholdRequest request;
    request.channel = channel;
    request.thresholds = {m_options.th.value_or(0), m_options.tl.value_or(0)};
    request.keepTh = !m_options.th;
    request.keepTl = !m_options.tl;
    request.basedOn = seen->sequence;
    *exitCode = kExitOk;
    return request;
}

int CliRunner::tellThreshold(const CycleResult& last, const std::optional<ThresholdResult>& outcome) {
    const int channel = m_options.channel;
    const QString where = channelName(last, channel) + QStringLiteral(": ");
    if (!outcome) {
        qCWarning(lcCli).noquote() << where + QStringLiteral("the write could not be read back");
        return kExitNoAnswer;
    }
    switch (outcome->outcome) {
    case ThresholdResult::Outcome::Written: {
        // In °F too when they were given so: what the sensor holds is whole °C.
        const auto value = [this](int celsius) {
            return m_options.fahrenheit ? QStringLiteral("%1 °C (%2 °F)")
                                              .arg(celsius)
                                              .arg(SensorTexts::number(Fahrenheit::fromCelsius(celsius)))
                                        : QStringLiteral("%1 °C").arg(celsius);
        };
        print(where + QStringLiteral("TH %1, TL %2 written, copied to the EEPROM and read back")
                          .arg(value(outcome->th), value(outcome->tl)));
        return kExitOk;
    }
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
