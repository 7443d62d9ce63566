// What the command line of es1wr-cli asks for, as a value: the subcommand, the link and the subcommand's options.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "export/exportoptions.h"
#include "link/linksettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace es1wr {

struct CliOptions {
    enum class Command { Read, Watch, Scan, Set, History, MqttForget };
    enum class Format { Text, Json, Csv };

    Command command = Command::Read;
    LinkSettings link;        // port, baud and mode; slaveAddress is the first of addresses
    QString device;           // --device, absolute; empty: the port's own device (LNKIO_COMn, /dev/ttyS(n-1))
    QList<int32_t> addresses; // in the order given; one for point to point and set
    Format format = Format::Text;
    bool fahrenheit = false;
    bool verbose = false;
    QString names; // --names: the one names file; empty: the system's, then the user's
    // watch
    std::chrono::milliseconds interval{1000};
    std::optional<qint64> count;
    bool interleave = false;  // master-slave: boards interleaved on the bus
    bool attachedSet = false; // watch: programs attached to its line may write thresholds
    QString output;           // CSV appended here instead of stdout
    MqttOptions mqtt;
    MetricsOptions metrics;
    MetricsOptions web;  // the page, on a listener of its own
    QStringList onEvent; // the program and its arguments run for each event (empty: none)
    std::chrono::milliseconds onEventTimeLimit{10'000};
    // watch: the history store recorded into (empty: none); history: the store read
    QString history;
    int keepDays = 365; // watch: rows and events older than this many days are trimmed (0: kept for ever)
    // history
    std::optional<qint64> since; // UTC milliseconds; nothing: from the oldest row
    std::optional<qint64> until; // nothing: up to now
    bool events = false;         // the events instead of the rows
    // set
    int channel = 0; // 0 or 1: the window's channel 1 or 2
    // --th and --tl in whole °C (from °F with --fahrenheit); nothing: the sensor keeps the one it holds
    std::optional<int8_t> th;
    std::optional<int8_t> tl;
    QStringList rounded; // what the conversion from °F rounded, in words
    // mqtt-forget
    QStringList boards; // the keys of the boards to forget (130, p2p); empty: the whole node
    bool dryRun = false;
};

} // namespace es1wr
