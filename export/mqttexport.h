// The MQTT exporter: each reading as a retained state, each board's availability, Home Assistant discovery, and
// threshold writes from the number entities' command topics (with --mqtt-allow-set).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"
#include "export/mqttclient.h"
#include "export/mqtttopics.h"
#include "export/readingexport.h"
#include "monitor/boardstates.h"
#include "monitor/logthrottle.h"

#include <QList>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace es1wr {

class MqttExport : public ReadingExport {
public:
    // boards: the link of each board the watch polls, in its order.
    // states: what is known of the boards, a sink before this one.
    MqttExport(const MqttOptions& options, const QList<LinkSettings>& boards, const BoardStates& states);
    ~MqttExport() override;

    // Finds the credentials and starts connecting; false (and why) when they cannot be had, or when another watch
    // holds the node. The broker need not be there yet: a watch it reaches later finds that out then (fault()).
    bool start(QString* why) override;
    void stop();
    // Another watch holds the node: what it is, in words; empty while this watch holds it or has not asked yet.
    QString fault() const override;

    // The board's availability, then each channel's reading and what became of its threshold writes.
    void cycle(const CycleResult& result) override;
    void thresholdResult(const BoardId& board, const ThresholdResult& result) override;

private:
    static constexpr std::chrono::seconds kValuesRefresh{60};
    // How long the start waits for the broker to say whether another watch holds the node: a status of "online"
    // gets 5 s to be answered.
    static constexpr std::chrono::milliseconds kAnswerWait{5000};
    static constexpr std::chrono::milliseconds kClaimWait{8000};
    // Per board's channel and a minute, this many lines of commands taken and written go to the log, and one of each
    // kind of refusal; a flood beyond that gets one line a minute with its count.
    static constexpr int kLogBurst = 5;
    static constexpr std::chrono::seconds kLogInterval{60};
    struct Board {
        BoardId id;
        QString key;
        bool seen = false;                      // a status came: its availability and discovery are out
        std::optional<FirmwareRelease> release; // the one discovery last went out with
        // The names discovery last went out with: the board's, and those of the sensors last seen on its channels.
        QString name;
        std::array<QString, 2> sensorNames;
        // When each channel's values went out all together last: they go again once a minute, changed or not.
        std::array<std::optional<std::chrono::steady_clock::time_point>, 2> valuesSent;
        // Commands taken but not yet handed to the monitor, so a TH and a TL that came in the same interval go out
        // as one write (the monitor merges them with a write still pending there too).
        struct Pending {
            std::optional<int8_t> th;
            std::optional<int8_t> tl;
        };
        std::array<Pending, 2> pending;
    };
    Board* find(const QString& key);
    // Takes the commands that came in and hands each board's to the monitor (its id: like polled's, at its key).
    void handCommands(const BoardId& polled);
    void boardStatus(Board& board, const BoardStatus& status);
    void sensorReading(Board& board, const SensorReading& reading);
    void thresholdResult(const Board& board, const ThresholdResult& result);
    void take(const MqttClient::Message& message);
    void refuse(const Board& board, int channel, const QString& why);
    // A line about a command or its result, kept to one a minute under a flood; kind groups like lines.
    void log(const Board& board, int channel, QtMsgType type, const QString& kind, const QString& line);
    static void logSummary(const LogThrottle::Summary& summary);
    void publishDiscovery(const Board& board);
    QString refusal() const;
    // Takes the names of the result's board and present sensors; true when one changed.
    static bool takeNames(Board& board, const CycleResult& result);

    const BoardStates& m_states;
    MqttOptions m_options;
    MqttTopics m_topics;
    std::vector<Board> m_boards;
    std::unique_ptr<MqttClient> m_client;
    LogThrottle m_logThrottle{kLogInterval, &MqttExport::logSummary};
};

} // namespace es1wr
