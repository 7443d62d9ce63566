// Resident memory of the line monitor and the sinks of es1wr-cli watch over many board-cycles: a bus of 127 boards
// on a scripted line that answers at once, so that 10^5 board-cycles take minutes instead of the hours a real line
// needs. Prints Markdown; never passes or fails.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/csvfile.h"
#include "cli/eventlog.h"
#include "cli/readingformat.h"
#include "cli/readingwriter.h"
#include "companions/linecompanions.h"
#include "export/metricsexport.h"
#include "link/crc8.h"
#include "monitor/linemonitor.h"
#include "residentmemory.h"
#include "scriptedlink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace es1wr;

namespace {

using Bytes = std::vector<uint8_t>;

// Every address answers alike: two sensors whose temperature moves a little at every read, so that the history
// keeps rows and the outputs change.
ScriptedLink::Responder bus() {
    const auto withCrc = [](Bytes b) {
        b.push_back(crc8(b));
        return b;
    };
    const auto nibbles = [](const Bytes& bytes) {
        Bytes out;
        for (uint8_t b : bytes)
            out.insert(out.end(), {uint8_t(b & 0x0F), uint8_t(b >> 4)});
        return out;
    };
    return [=, reads = 0](const Bytes& r) mutable -> std::optional<Bytes> {
        if (r == Bytes{'K'})
            return Bytes{1};
        if (r == Bytes{'V'})
            return Bytes{3, 1};
        if (r.size() == 3 && r[0] == '!' && r[1] == 'L')
            return nibbles(withCrc({0x10, uint8_t(0x4C + r[2]), 0x4D, 0x55, 0x00, 0x08, 0x00}));
        if (r.size() > 2 && r[0] == '!' && (r[1] == 'S' || r[1] == 'M' || r[1] == 'C'))
            return Bytes{1};
        if (r.size() > 6 && r[0] == '!' && r[1] == 'W' && r[3] == 1 && r[4] == 0xE && r[5] == 0xB) { // scratchpad
            const auto half = uint8_t(40 + (++reads % 7));
            return nibbles(withCrc({half, 0x00, 75, 10, 0xFF, 0xFF, 0x0C, 0x10}));
        }
        if (r.size() == 3 && r[0] == '!' && r[1] == 'A')
            return Bytes{0};
        if (r.size() > 2 && r[0] == '!' && r[1] == 'W')
            return Bytes{1};
        return std::nullopt;
    };
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long boardCycles = argc > 1 ? std::atol(argv[1]) : 100000;
    // "p2p": one board point to point instead of the bus.
    const bool pointToPoint = argc > 2 && std::strcmp(argv[2], "p2p") == 0;
    const int kBoards = pointToPoint ? 1 : 127;
    QTemporaryDir dir;

    ScriptedLink link;
    link.respond(bus());
    LineMonitor monitor(link);
    monitor.setConversionTime(std::chrono::milliseconds(0));
    LinkSettings s;
    s.mode = pointToPoint ? LinkSettings::Mode::PointToPoint : LinkSettings::Mode::MasterSlave;
    std::vector<int32_t> addresses;
    QList<LinkSettings> boards;
    for (int i = 0; i < kBoards; ++i) {
        addresses.push_back(128 + i);
        s.slaveAddress = 128 + i;
        boards << s;
    }
    s.slaveAddress = 128;
    monitor.setSettings(s);
    monitor.setAddresses(addresses);
    monitor.openLink();

    // The sinks of a watch with CSV output, history and metrics; MQTT needs a broker and is left out here.
    const ReadingFormat format(CliOptions::Format::Csv, false);
    CsvFile csv(dir.filePath("out.csv"), format.readingHeader());
    QString why;
    if (!csv.open(&why)) {
        std::fprintf(stderr, "bench_memory: %s\n", qPrintable(why));
        return 1;
    }
    ReadingWriter writer(format, &csv);
    EventLog events;
    LineCompanions::Options companionsOptions;
    companionsOptions.names = QStringList{dir.filePath("names")};
    companionsOptions.history = dir.filePath("history.sqlite");
    LineCompanions companions(companionsOptions);
    if (!companions.startHistory().ok()) {
        std::fprintf(stderr, "bench_memory: the history store cannot be used\n");
        return 1;
    }
    MetricsOptions metricsOptions;
    metricsOptions.port = 0;
    MetricsExport metrics(metricsOptions, boards, companions.states());
    if (!metrics.start(&why)) {
        std::fprintf(stderr, "bench_memory: %s\n", qPrintable(why));
        return 1;
    }
    companions.addSink(&events);
    companions.attach(monitor);
    for (CycleSink* sink : std::initializer_list<CycleSink*>{&writer, &metrics})
        monitor.addSink(sink);

    std::printf("`bench_memory %ld`: a bus of %d boards on a scripted line that answers at once, es1wr-cli watch's "
                "sinks (board states, CSV file, event log, history, metrics); resident memory after each tenth "
                "of the board-cycles.\n\n",
                boardCycles, kBoards);
    std::printf("| board-cycles | resident (KiB) |\n|---:|---:|\n");
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    long readings = 0; // of present sensors with a temperature: two a board-cycle once the first have converted
    for (int tenth = 1; tenth <= 10; ++tenth) {
        while (done < boardCycles * tenth / 10) {
            const CycleResult result = monitor.runCycle(static_cast<std::size_t>(done % kBoards));
            for (const auto& r : result.readings)
                readings += r && r->present && r->converted ? 1 : 0;
            ++done;
            if (done % kBoards == 0) {
                // The scripted line keeps every request for the tests: let go of them, it is not the program's.
                const auto lock = link.lock();
                link.exchanges.clear();
                link.exchanges.shrink_to_fit();
                link.requests.clear();
                QCoreApplication::processEvents();
            }
        }
        std::printf("| %ld | %ld |\n", done, residentKb());
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n%ld board-cycles in %.0f s, %ld readings with a temperature.\n", done, seconds, readings);
    companions.stopHistory();
    return 0;
}
