// The one bus scan driver: asks a list of addresses, in slices between the line's sweeps, whether a board answers.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/scandriver.h"

#include <QElapsedTimer>

#include <algorithm>
#include <iterator>

namespace es1wr {

quint64 ScanDriver::start(const std::vector<int32_t>& addresses) {
    std::lock_guard lock(m_mutex);
    Request request{++m_ids, {}};
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(request.addresses), LinkSettings::validAddress);
    m_wanted = request.id;
    m_requested = std::move(request);
    return m_wanted;
}

void ScanDriver::stop(quint64 scan) {
    std::lock_guard lock(m_mutex);
    // One not yet begun still begins and ends at the next slice, so its end is told like any other.
    if (m_wanted == scan)
        m_wanted = 0;
}

bool ScanDriver::pending() {
    if (m_scan)
        return true; // one stopped too: its end is told at the next slice
    std::lock_guard lock(m_mutex);
    return m_requested.has_value();
}

bool ScanDriver::wanted(quint64 id) {
    std::lock_guard lock(m_mutex);
    return m_wanted == id;
}

void ScanDriver::end(const QString& why) {
    const quint64 id = m_scan->request.id;
    m_scan.reset();
    m_line.finished(id, why);
}

bool ScanDriver::take(const LinkSettings& line, const QString& device, quint64* wanted) {
    std::optional<Request> fresh;
    {
        std::lock_guard lock(m_mutex);
        fresh = std::exchange(m_requested, std::nullopt);
        *wanted = m_wanted;
    }
    if (fresh) {
        if (m_scan)
            end(QStringLiteral("another scan started"));
        // The line the sweep before has just used, and its device.
        m_scan = Scan{std::move(*fresh), 0, line, device};
        if (!line.masterSlave()) {
            end(QStringLiteral("point to point, the line has no addresses to ask: choose a master-slave mode"));
            return false;
        }
    }
    if (!m_scan || m_scan->cycling)
        return false;
    if (m_scan->request.id != *wanted) {
        end(QStringLiteral("stopped"));
        return false;
    }
    // The boards found so far are of the line the scan began on; another line is another scan.
    if (!m_scan->line.sameLine(line) || m_scan->device != device) {
        end(QStringLiteral("the link settings changed"));
        return false;
    }
    return true;
}

void ScanDriver::slice(const LinkSettings& line, const QString& device) {
    quint64 id = 0;
    if (!take(line, device, &id))
        return;
    m_line.busy(true);
    const std::vector<int32_t>& addresses = m_scan->request.addresses;
    const auto total = static_cast<int>(addresses.size());
    QElapsedTimer clock;
    clock.start();
    std::optional<int32_t> lost; // the first address the lost line left unasked
    for (int asked = 0; m_scan->next < addresses.size() && !m_line.stopping(); ++asked) {
        if ((asked > 0 && clock.elapsed() >= kSlice.count()) || !wanted(id))
            break; // a scan no longer wanted ends at the next slice
        const int32_t address = addresses[m_scan->next];
        const Probe probe = m_line.probe(m_scan->line, address);
        if (probe == Probe::LineLost) {
            lost = address;
            break;
        }
        ++m_scan->next;
        m_line.progress(id, static_cast<int>(m_scan->next), total, address);
        if (probe != Probe::Answered)
            continue;
        LinkSettings s = m_scan->line;
        s.slaveAddress = address;
        m_scan->cycling = true;
        m_line.busy(false);
        // The board's cycle ends the slice.
        m_line.cycle(s, [this, id](const CycleResult& found) { foundCycle(id, found); });
        return;
    }
    m_line.busy(false);
    if (lost)
        endLost(*lost);
    else if (m_scan->next >= addresses.size())
        end({});
}

void ScanDriver::endLost(int32_t address) {
    end(QStringLiteral("the line was lost at address %1 (%2), the addresses from there on were not asked")
            .arg(address)
            .arg(m_line.linkProblem()));
}

void ScanDriver::foundCycle(quint64 id, const CycleResult& found) {
    m_scan->cycling = false;
    m_line.found(id, found);
    const std::vector<int32_t>& addresses = m_scan->request.addresses;
    // A line lost during the cycle asked nobody after it.
    if (!found.linkStatus.up() && m_scan->next < addresses.size())
        endLost(addresses[m_scan->next]);
    else if (m_scan->next >= addresses.size())
        end({});
}

} // namespace es1wr
