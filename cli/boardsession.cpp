// The boards one command talks to, each through a monitor of its own on the one link; cycles run on this thread.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/boardsession.h"

#include "cli/clilog.h"
#include "monitor/linktexts.h"

#include <QElapsedTimer>

namespace es1wr {

// Runs cycles for one or more boards, each with a port object and monitor of its own, and gathers
// what a monitor signals during a cycle into that board's current result. The constructor's
// handlers hold a raw Board pointer, which stays valid because the vector moves owners, not
// boards. cycle() clears the result, runs the monitor and returns a copy, while findings also go
// out as signals. open() and the scan calls use the front board, so the address list must not be
// empty. The shared m_told keeps one link change from being logged by several monitors.
BoardSession::BoardSession(const CliOptions& options) : m_options(options) {
    for (int32_t address : options.addresses) {
        auto board = std::make_unique<Board>();
        board->monitor = std::make_unique<BoardMonitor>(board->port);
        LinkSettings s = options.link;
        s.slaveAddress = address;
        board->monitor->setSettings(s);
        if (!options.device.isEmpty())
            board->monitor->setPortDevice(s.port, options.device);
        Board* b = board.get();
        // The monitors stay on this thread: their signals come straight back during runCycle().
        connect(b->monitor.get(), &BoardMonitor::boardStatus, this, [this, b](const BoardStatus& status) {
            b->current.board = status;
            b->current.link = status.link;
            emit boardStatus(status);
        });
        connect(b->monitor.get(), &BoardMonitor::sensorReading, this, [this, b](const SensorReading& r) {
            // The test uses the status stored so far, so a board's status has to arrive before its
            // readings. The channel check keeps the index at 0 or 1.
            if (!b->current.board.answering || (r.channel != 0 && r.channel != 1))
                return;
            b->current.readings[static_cast<std::size_t>(r.channel)] = r;
            emit sensorReading(r);
        });
        connect(b->monitor.get(), &BoardMonitor::sensorReadFailed, this, [b](int channel, ReadFailure why) {
            if (b->current.board.answering && (channel == 0 || channel == 1))
                b->current.failures[static_cast<std::size_t>(channel)] = why;
        });
        connect(b->monitor.get(), &BoardMonitor::thresholdResult, this, [this, b](const ThresholdResult& result) {
            b->current.threshold = result;
            emit thresholdResult(b->current.link, result);
        });
        connect(b->monitor.get(), &BoardMonitor::linkStatusChanged, this, &BoardSession::onLinkStatus);
        m_boards.push_back(std::move(board));
    }
}

BoardSession::~BoardSession() = default;

QString BoardSession::boardName(const LinkSettings& link) {
    return link.masterSlave() ? QStringLiteral("board %1").arg(link.slaveAddress) : QStringLiteral("the board");
}

LinkStatus BoardSession::open() {
    BoardMonitor& first = *m_boards.front()->monitor;
    first.openLink();
    const LinkStatus status = first.portStatus(m_options.link.port);
    // The caller says why the port does not open: no second line about it here.
    m_told = status;
    return status;
}

void BoardSession::onLinkStatus(const LinkStatus& status) {
    // The status the link opened with is the caller's to tell (open()).
    if (!m_told) {
        m_told = status;
        return;
    }
    // Every monitor tells of the same link: one line per change is enough.
    if (m_told->code == status.code && m_told->device == status.device)
        return;
    // Taken before m_told is overwritten: "open again" is news only after a status that was not
    // up. A change from one open device to another is stored without a line.
    const bool wasDown = m_told && !m_told->up();
    m_told = status;
    const QString port = LinkTexts::port(status.port, status.device);
    if (!status.up())
        qCWarning(lcCli).noquote() << port + QStringLiteral(": ") + LinkTexts::problem(status);
    else if (wasDown)
        qCInfo(lcCli).noquote() << port + QStringLiteral(": open again");
}

CycleResult BoardSession::cycle(std::size_t i) {
    Board& b = *m_boards.at(i);
    // Cleared first, so that a channel that gives nothing now does not show the last cycle's
    // reading. The constructor's handlers fill it again during runCycle().
    b.current = CycleResult{};
    b.current.link = b.monitor->settings();
    QElapsedTimer clock;
    clock.start();
    b.monitor->runCycle();
    b.current.microseconds = clock.nsecsElapsed() / 1000;
    b.current.linkStatus = m_told.value_or(LinkStatus{});
    return b.current;
}

void BoardSession::requestThresholds(std::size_t i, const ThresholdRequest& request) {
    m_boards.at(i)->monitor->requestThresholds(request);
}

bool BoardSession::probe(int32_t address) {
    return m_boards.front()->monitor->probe(address);
}

CycleResult BoardSession::cycleAt(int32_t address) {
    // The first monitor keeps this address afterwards, so a later cycle(0) talks to the same one.
    LinkSettings s = m_options.link;
    s.slaveAddress = address;
    m_boards.front()->monitor->setSettings(s);
    return cycle(0);
}

void BoardSession::reportAnswering(const CycleResult& result) {
    for (const auto& b : m_boards) {
        if (b->monitor->settings().slaveAddress != result.link.slaveAddress)
            continue;
        const bool now = result.answering();
        // An answering that is still empty differs from false, so a first silence is told; it does
        // not equal false either, so a first answer passes without a line.
        if (b->answering != now && !now)
            qCWarning(lcCli).noquote() << boardName(result.link) + QStringLiteral(" does not answer");
        else if (b->answering == false && now)
            qCInfo(lcCli).noquote() << boardName(result.link) + QStringLiteral(" answers again");
        b->answering = now;
        return;
    }
}

} // namespace es1wr
