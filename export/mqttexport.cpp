// The MQTT exporter: each reading as a retained state, each board's availability, Home Assistant discovery, and
// threshold writes from the number entities' command topics (with --mqtt-allow-set).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "export/mqttexport.h"

#include <QScopeGuard>

#include "export/exportlog.h"
#include "export/mqttpayloads.h"
#include "export/mqttpresence.h"
#include "monitor/thresholdnumber.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace es1wr {

namespace {
// These are Home Assistant's default payloads for availability.
const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");

QString thresholdName(MqttTopics::Threshold which) {
    return which == MqttTopics::Threshold::High ? QStringLiteral("TH") : QStringLiteral("TL");
}
} // namespace

// The boards are laid down here once and the vector does not grow afterwards, so the pointers that
// find() gives out stay good. The states are held by reference and must outlive the exporter.
MqttExport::MqttExport(const MqttOptions& options, const QList<LinkSettings>& boards, const BoardStates& states)
    : m_states(states), m_options(options), m_topics(options.prefix, options.node, options.discoveryPrefix) {
    for (const LinkSettings& link : boards) {
        Board b;
        b.id = BoardId::of(link);
        b.key = b.id.key();
        m_boards.push_back(b);
    }
}

MqttExport::~MqttExport() {
    stop();
}

// The identity has to be complete before the client starts, because the claim on the node is made
// with it. When this returns false after the client was made, the client stays in place until
// stop() or the destructor ends it.
bool MqttExport::start(QString* why) {
    const auto credentials = MqttCredentials::find(m_options.credentials, why);
    if (!credentials)
        return false;
    MqttClient::Settings s;
    s.host = m_options.host;
    s.port = m_options.port;
    s.tls = m_options.tls;
    s.cafile = m_options.cafile;
    // The process id keeps two watches that were given the same node from throwing each other off the broker.
    s.clientId = QStringLiteral("es1wr-%1-%2").arg(m_options.node, QString::number(QCoreApplication::applicationPid()));
    s.credentials = *credentials;
    s.statusTopic = m_topics.status();
    s.subscription = m_topics.commandFilter();
    // Two watches under one node would knock each other's entities unavailable: the one that comes second asks
    // first, and gives way.
    s.pingTopic = m_topics.ping();
    s.hereTopic = m_topics.here();
    QStringList keys;
    for (const Board& b : m_boards)
        keys << b.key;
    // The presence carries the same client id as the connection, and the keys of the boards
    // polled, so that whoever reads it can tell which boards this watch would publish.
    const MqttPresence self = MqttPresence::ofThisProcess(s.clientId, keys);
    s.here = self.payload();
    // An answer that cannot be parsed still counts as a watch to yield to. Otherwise this one
    // holds its ground only when before() puts it ahead. The lambda keeps its own copy of self, as
    // the client calls it after start() has returned.
    s.yieldsTo = [self](const QByteArray& other) {
        const auto presence = MqttPresence::parse(other);
        return !presence || !self.before(*presence);
    };
    s.answerWait = kAnswerWait;
    m_client = std::make_unique<MqttClient>(s);
    if (!m_client->start(why))
        return false;
    // The wait of 8 s is longer than the 5 s an answer may take, so a refusal can still arrive
    // within it. Only Refused fails the start: a broker that has not settled the claim by then
    // leaves the watch running, and fault() tells of a refusal that comes later.
    if (m_client->waitForClaim(kClaimWait) == MqttClient::Claim::Refused) {
        *why = refusal();
        return false;
    }
    return true;
}

QString MqttExport::fault() const {
    return m_client && m_client->claim() == MqttClient::Claim::Refused ? refusal() : QString();
}

// Needs m_client, so callers come here only once it exists. The holder's payload may not parse,
// and the text then says that it did not tell who it is.
QString MqttExport::refusal() const {
    const auto holder = MqttPresence::parse(m_client->holder());
    return QStringLiteral("MQTT: another watch is live under the node name '%1' on %2:%3 (%4): this one %5; give it "
                          "another --mqtt-node, or end the other")
        .arg(m_options.node, m_options.host)
        .arg(m_options.port)
        .arg(holder ? holder->describe() : QStringLiteral("it did not say who it is"),
             m_client->refusedLater() ? QStringLiteral("gave the node up and ends") : QStringLiteral("does not start"));
}

// May be called before start() and more than once: the destructor calls it again after an explicit
// stop.
void MqttExport::stop() {
    if (m_client)
        m_client->stop();
    m_logThrottle.end(); // a flood's tail held back when the watch ends
}

// Gives nullptr for a key this watch does not poll. Callers have to test for it, since commands
// can name whatever board they like.
MqttExport::Board* MqttExport::find(const QString& key) {
    for (Board& b : m_boards)
        if (b.key == key)
            return &b;
    return nullptr;
}

// The device is called by the board's own name if it has one. Without one, a master-slave board
// with key "3" under node "attic" becomes "attic board 3", and a single board is just "attic".
// Needs m_client, and names and release already stored in the board, because the configs are built
// from these.
void MqttExport::publishDiscovery(const Board& board) {
    const QString device = !board.name.isEmpty()    ? board.name
                           : board.id.masterSlave() ? m_options.node + QStringLiteral(" board ") + board.key
                                                    : m_options.node;
    for (const auto& m :
         MqttPayloads::discovery(m_topics, board.key, device, board.release, m_options.allowSet, board.sensorNames))
        m_client->publishRetained(m.topic, m.payload);
}

// Stores the names as it compares them, so a second call with the same result returns false. The
// caller has to publish on true, or the change is lost to discovery until something else sends it.
bool MqttExport::takeNames(Board& board, const CycleResult& result) {
    bool changed = false;
    // Once changed is true it stays so: an equal name taken later does not undo it.
    const auto take = [&changed](QString& kept, const QString& now) {
        changed = changed || kept != now;
        kept = now;
    };
    take(board.name, result.boardName);
    // A sensor that goes (or a board that falls silent) leaves its channel's name: only another sensor, or a new
    // name, renames the entities.
    if (result.answering())
        for (std::size_t channel = 0; channel < 2; ++channel)
            if (const auto& r = result.readings[channel]; r && r->present)
                take(board.sensorNames[channel], r->name);
    return changed;
}

void MqttExport::cycle(const CycleResult& result) {
    // A result for a board that is not polled, or one before start(), ends here. The guard below
    // is set up after this test because handCommands() uses the client. It runs when the function
    // is left, so commands are judged after this cycle's results went out.
    Board* b = find(result.id.key());
    if (!b || !m_client)
        return;
    // The commands that came in meanwhile go to the monitor as soon as a cycle ends: a board's next cycle writes them.
    const auto hand = qScopeGuard([this, &result] { handCommands(result.id); });
    // Renamed entities get their configs again (a board not seen yet gets its first ones below).
    if (takeNames(*b, result) && b->seen)
        publishDiscovery(*b);
    // Comes before the readings, so on a board's first cycle its discovery configs and
    // availability are published ahead of its states. Those first configs already carry the names
    // taken above.
    boardStatus(*b, result.board);
    // Readings are indexed by channel but thresholds are a flat list, so the list is walked once
    // per channel. That puts each channel's reading before what became of its writes.
    for (int channel = 0; channel < 2; ++channel) {
        if (const auto& r = result.readings[static_cast<size_t>(channel)])
            sensorReading(*b, *r);
        for (const ThresholdResult& t : result.thresholds)
            if (t.channel == channel)
                thresholdResult(*b, t);
    }
}

void MqttExport::boardStatus(Board& board, const BoardStatus& status) {
    Board* b = &board;
    // A release read that failed leaves the one known before.
    const bool newRelease = status.release && status.release != b->release;
    if (newRelease)
        b->release = status.release;
    // The first status sends discovery even if the release is not known or the board is silent. A
    // release learned later sends the configs again.
    if (!b->seen || newRelease)
        publishDiscovery(*b);
    b->seen = true;
    // Goes out for silent boards too: this is what turns their entities unavailable.
    m_client->publishRetained(m_topics.availability(b->key), status.answering ? kOnline : kOffline);
}

void MqttExport::sensorReading(Board& board, const SensorReading& r) {
    Board* b = &board;
    // Looks up what BoardStates holds after this cycle, which is why that sink has to run before
    // this one.
    const BoardStates::State* state = m_states.find(b->key);
    // The range test also guards the index into valuesSent below.
    if (!state || !state->answering || r.channel < 0 || r.channel > 1)
        return;
    // The power-on value of a sensor that has not converted yet is no temperature: the state before it stands.
    if (r.present && !r.converted)
        return;
    // A reading that says no sensor is present gets past both tests and is published, so the
    // absence shows on the topic.
    m_client->publishRetained(m_topics.state(b->key, r.channel), MqttPayloads::state(r));
    // Each value on its own topic: at once when it changes, and all of them at least once a minute.
    auto& sent = b->valuesSent[static_cast<size_t>(r.channel)];
    const auto now = std::chrono::steady_clock::now();
    // There is one time stamp per channel, not one per value, so its values are refreshed
    // together. After a refresh at 0 s, a cycle at 50 s sends with again false; one at 60 s sends
    // with it true and moves the stamp. The steady clock keeps a change of the system time from
    // upsetting this.
    const bool again = !sent || now - *sent >= kValuesRefresh;
    if (again)
        sent = now;
    for (const auto& [name, payload] : MqttPayloads::values(r))
        m_client->publishRetained(m_topics.value(b->key, r.channel, name), payload, again);
}

// For results that reach the exporter by themselves; cycle() calls the private overload directly,
// with its board already found. A result for a board not polled, or before start(), is dropped.
void MqttExport::thresholdResult(const BoardId& board, const ThresholdResult& result) {
    if (const Board* b = find(board.key()); b && m_client)
        thresholdResult(*b, result);
}

void MqttExport::thresholdResult(const Board& board, const ThresholdResult& result) {
    const Board* b = &board;
    // The kind given to log() is part of the throttle's key, so Dropped and NotWritten share one
    // allowance. There is no default: an outcome added later would be published below but not
    // logged.
    switch (result.outcome) {
    case ThresholdResult::Outcome::Written:
        log(*b, result.channel, QtInfoMsg, QStringLiteral("written"),
            QStringLiteral("TH %1 °C, TL %2 °C written, copied to the EEPROM and read back")
                .arg(result.th)
                .arg(result.tl));
        break;
    case ThresholdResult::Outcome::Unchanged:
        log(*b, result.channel, QtInfoMsg, QStringLiteral("unchanged"), result.reason);
        break;
    case ThresholdResult::Outcome::Refused:
        log(*b, result.channel, QtWarningMsg, QStringLiteral("refused"), result.reason);
        break;
    case ThresholdResult::Outcome::Dropped:
    case ThresholdResult::Outcome::NotWritten:
        log(*b, result.channel, QtWarningMsg, QStringLiteral("not written"), result.reason);
        break;
    }
    // Sent whatever the log throttle decided, so the one who gave the command gets an answer even
    // in a flood. It tells of one event and is not published as a retained state.
    m_client->publish(m_topics.result(b->key, result.channel), MqttPayloads::result(result));
}

// For commands that are turned down before the monitor sees them. The answer goes to the same
// topic as the result of a real write, so a sender has one place to listen.
void MqttExport::refuse(const Board& board, int channel, const QString& why) {
    log(board, channel, QtWarningMsg, QStringLiteral("refused"), why);
    m_client->publish(m_topics.result(board.key, channel), MqttPayloads::refused(why));
}

// The throttle's key is the board, the channel and the kind, so a flood on one channel does not
// silence another. Channels count from 0 in the code and from 1 in the log.
void MqttExport::log(const Board& board, int channel, QtMsgType type, const QString& kind, const QString& line) {
    const QString where = QStringLiteral("MQTT: %1, channel %2: ").arg(board.id.name()).arg(channel + 1);
    const auto verdict =
        m_logThrottle.admit(where + kind, type == QtInfoMsg ? kLogBurst : 1, line, std::chrono::steady_clock::now());
    // The notice stands in for the line that started the flood. That line was still handed to
    // admit(), along with the later ones, for the summary.
    if (verdict == LogThrottle::Verdict::FloodStart)
        qCWarning(lcExport).noquote()
            << where + QStringLiteral("further lines of this kind (%1) are summed up once a minute").arg(kind);
    if (verdict != LogThrottle::Verdict::Log)
        return;
    if (type == QtInfoMsg)
        qCInfo(lcExport).noquote() << where + line;
    else
        qCWarning(lcExport).noquote() << where + line;
}

// Relies on the keys having the form "MQTT: place: kind". From "MQTT: X, channel 1: refused",
// sections 0 to 1 give "MQTT: X, channel 1" and the rest, trimmed, gives "refused". A colon added
// to the place would move the split.
void MqttExport::logSummary(const LogThrottle::Summary& s) {
    qCWarning(lcExport).noquote() << s.key.section(u':', 0, 1) +
                                         QStringLiteral(": %1 more (%2) in the last minute, the latest: %3")
                                             .arg(s.count)
                                             .arg(s.key.section(u':', 2).trimmed())
                                             .arg(s.last);
}

// Only notes what is asked; handCommands() passes it on. The tests run from the topic to the
// value, so a command that may not be taken is refused for that reason before its payload is
// looked at.
void MqttExport::take(const MqttClient::Message& message) {
    const auto command = m_topics.parseCommand(message.topic);
    if (!command)
        return;
    Board* b = find(command->board);
    const QString name = thresholdName(command->which);
    // With no board there is no result topic to answer on, so this goes to the log alone. One key
    // serves whatever board names are sent, so different names do not each get a line of their
    // own.
    if (!b) {
        const QString line = QStringLiteral("a command for board '%1', which this watch does not poll: nothing written")
                                 .arg(ThresholdNumber::quoted(command->board.toUtf8()));
        const auto verdict = m_logThrottle.admit(QStringLiteral("MQTT: other boards: refused"), 1, line,
                                                 std::chrono::steady_clock::now());
        if (verdict == LogThrottle::Verdict::Log)
            qCWarning(lcExport).noquote() << QStringLiteral("MQTT: ") + line;
        else if (verdict == LogThrottle::Verdict::FloodStart)
            qCWarning(lcExport).noquote() << QStringLiteral("MQTT: more commands for boards this watch does not poll: "
                                                            "summed up once a minute");
        return;
    }
    if (message.retained) {
        // Taken again at every connect, it would write the EEPROM each time.
        refuse(*b, command->channel, QStringLiteral("%1: a retained command is not taken: nothing written").arg(name));
        return;
    }
    if (!m_options.allowSet) {
        refuse(*b, command->channel,
               QStringLiteral("%1: threshold writes over MQTT need --mqtt-allow-set: nothing written").arg(name));
        return;
    }
    QString why;
    bool rounded = false;
    // Without a value, why holds the reason. With one, rounded tells that the payload was not a
    // whole number, and the log then shows both what was asked and what will be written.
    const auto value = ThresholdNumber::parseRounding(message.payload, &why, &rounded);
    if (!value) {
        refuse(*b, command->channel, QStringLiteral("%1 %2: nothing written").arg(name, why));
        return;
    }
    if (rounded)
        log(*b, command->channel, QtInfoMsg, QStringLiteral("rounded"),
            QStringLiteral("%1 %2 °C asked (a °F value converted?): the nearest whole °C, %3, is written")
                .arg(name, ThresholdNumber::quoted(message.payload.trimmed()))
                .arg(int{*value}));
    // The latest command wins: TH 30 and then TH 32 before the next hand-over leave 32. TH and TL
    // have separate places, so one does not clear the other.
    auto& pending = b->pending[static_cast<size_t>(command->channel)];
    (command->which == MqttTopics::Threshold::High ? pending.th : pending.tl) = *value;
    log(*b, command->channel, QtInfoMsg, QStringLiteral("asked"),
        QStringLiteral("%1 %2 °C asked").arg(name, QString::number(int{*value})));
}

// Runs at the end of each cycle, on commands for all boards and not just the one polled: board 3's
// command can be handed over after board 1's cycle.
void MqttExport::handCommands(const BoardId& polled) {
    for (const MqttClient::Message& m : m_client->takeMessages())
        take(m);
    // The throttle's summaries depend on this call, so they come no more often than cycles end.
    m_logThrottle.tick(std::chrono::steady_clock::now());
    for (Board& board : m_boards) {
        Board* b = &board;
        // The boards of one watch share a link, so the polled board's id serves as the pattern.
        // With master-slave addressing only the address differs, and the key is that address as a
        // number: "3" gives 3.
        BoardId id = polled;
        if (id.masterSlave())
            id.address = b->key.toInt();
        for (int channel = 0; channel < 2; ++channel) {
            auto& pending = b->pending[static_cast<size_t>(channel)];
            if (!pending.th && !pending.tl)
                continue;
            const BoardStates::State* state = m_states.find(b->key);
            const auto* last = state ? &state->last[static_cast<size_t>(channel)] : nullptr;
            // The order matters: each test makes the next one valid, and together they allow
            // reading the sequence below.
            if (!state || !state->answering || !last || !*last || !(*last)->present) {
                // One refusal covers both thresholds. The pending command is cleared below in this
                // case as well, so it is not written by surprise when a sensor comes back later.
                refuse(*b, channel, QStringLiteral("no sensor read on this channel: nothing written"));
            } else {
                // The threshold not asked for keeps what the sensor holds when the write is made.
                ThresholdRequest r;
                r.channel = channel;
                // The 0 only fills the place of a threshold nobody asked for; the keep flags tell
                // it from a real 0. With TH 30 alone this makes {30, 0}, keepTh false and keepTl
                // true.
                r.thresholds = {pending.th.value_or(0), pending.tl.value_or(0)};
                r.keepTh = !pending.th;
                r.keepTl = !pending.tl;
                // Ties the request to the reading it was judged by.
                r.basedOn = (*last)->sequence;
                request(id, r);
            }
            pending = {};
        }
    }
}

} // namespace es1wr
