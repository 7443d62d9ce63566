// The one bus scan driver: asks a list of addresses, in slices between the line's sweeps, whether a board answers,
// and gives each board found one cycle of its own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include "link/linksettings.h"
#include "monitor/cycleresult.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace es1wr {

class ScanDriver {
public:
    static constexpr std::chrono::milliseconds kSlice{500};
    // What a probe of an address found: a board's acknowledgement, silence, or a line that was not there to ask.
    enum class Probe { Answered, Silent, LineLost };

    // The line's side (the line monitor's), called on the line's thread during a slice.
    struct Line {
        std::function<Probe(const LinkSettings& line, int32_t address)> probe;
        // Begins the cycle of a board found, with a part of its own (the polled boards' parts stay theirs); its
        // steps run as the line's others do, and done has its result on the line's thread.
        std::function<void(const LinkSettings& board, std::function<void(const CycleResult&)> done)> cycle;
        std::function<void(bool)> busy;       // a slice begins (true) and ends (false)
        std::function<bool()> stopping;       // the line is being stopped: the slice ends after the address asked
        std::function<QString()> linkProblem; // why the line is down, for the end of a scan that lost it
        std::function<void(quint64 scan, int asked, int total, int32_t address)> progress;
        std::function<void(quint64 scan, const CycleResult& board)> found;
        std::function<void(quint64 scan, const QString& why)> finished;
    };

    explicit ScanDriver(Line line) : m_line(std::move(line)) {}

    // From any thread; a new scan ends the one in progress.
    quint64 start(const std::vector<int32_t>& addresses);
    void stop(quint64 scan);
    // A scan is asked for or under way (its next slice is due); on the line's thread.
    bool pending();
    // The next slice of the scan in progress, if any, on the line the sweep before used.
    void slice(const LinkSettings& line, const QString& device);

private:
    struct Request {
        quint64 id = 0;
        std::vector<int32_t> addresses;
    };
    struct Scan {
        Request request;
        std::size_t next = 0;
        LinkSettings line;
        QString device;
        bool cycling = false; // the cycle of a board found is under way: the scan goes on at the slice after it
    };
    // Takes the scan asked for; false when no scan is to run now.
    bool take(const LinkSettings& line, const QString& device, quint64* wanted);
    bool wanted(quint64 id);
    void end(const QString& why);
    // The addresses asked while the line was away got no answer from anyone: a scan that went on would pass over
    // the boards there as missing, and one on the line that comes back may be on another bus.
    void endLost(int32_t address);
    // The cycle of the board the slice found has ended.
    void foundCycle(quint64 id, const CycleResult& found);

    Line m_line;
    std::mutex m_mutex; // guards the request and the scan wanted
    std::optional<Request> m_requested;
    quint64 m_wanted = 0;
    quint64 m_ids = 0;
    std::optional<Scan> m_scan; // the line's thread's: its line is taken at its first slice
};

} // namespace es1wr
