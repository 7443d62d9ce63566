// A bus scan while the monitor polls: every board of a virtual bus found through the one line, the polled board
// polled on meanwhile, and the ways a scan ends early.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/lnkioport.h"
#include "monitor/linemonitor.h"
#include "simprocess.h"

#include <QtTest>

#include <mutex>
#include <numeric>

using namespace es1wr;

namespace {

constexpr int kScanTimeout = 90000; // a whole scan on a loaded machine

// The addresses of the cycles the sinks had, in order.
struct Cycles : CycleSink {
    mutable std::mutex mutex;
    std::vector<int32_t> addresses;
    void cycle(const CycleResult& c) override {
        std::lock_guard lock(mutex);
        addresses.push_back(c.id.address);
    }
    void thresholdResult(const BoardId&, const ThresholdResult&) override {}
    std::vector<int32_t> taken() const {
        std::lock_guard lock(mutex);
        return addresses;
    }
};

std::vector<int32_t> everyAddress() {
    std::vector<int32_t> all(LinkSettings::kLastAddress - LinkSettings::kFirstAddress + 1);
    std::iota(all.begin(), all.end(), LinkSettings::kFirstAddress);
    return all;
}

LinkSettings bus(int32_t address) {
    LinkSettings s;
    s.mode = LinkSettings::Mode::MasterSlave;
    s.slaveAddress = address;
    return s;
}

// What the monitor told of its scans, queued to the test's thread.
struct ScanLog {
    struct Progress {
        quint64 scan;
        int asked;
        int total;
        int32_t address;
    };
    QObject context;
    std::vector<Progress> progress;
    std::vector<std::pair<quint64, CycleResult>> found;
    std::vector<std::pair<quint64, QString>> finished;

    explicit ScanLog(LineMonitor& monitor) {
        QObject::connect(&monitor, &LineMonitor::scanProgress, &context,
                         [this](quint64 scan, int asked, int total, int32_t address) {
                             progress.push_back({scan, asked, total, address});
                         });
        QObject::connect(&monitor, &LineMonitor::scanFound, &context,
                         [this](quint64 scan, const CycleResult& board) { found.emplace_back(scan, board); });
        QObject::connect(&monitor, &LineMonitor::scanFinished, &context,
                         [this](quint64 scan, const QString& why) { finished.emplace_back(scan, why); });
    }
};

// A polling monitor on a virtual bus of three boards; board 140 has no sensor on its second line.
struct Rig {
    SimProcess sim{{"--boards", "130,131,140", "--exec", "board 140 present 1 0"}};
    LnkioPort port;
    LineMonitor monitor{port};
    Cycles cycles;
    ScanLog log{monitor};

    explicit Rig(const LinkSettings& settings) {
        monitor.setPortDevice(1, sim.link());
        monitor.setSettings(settings);
        monitor.addSink(&cycles);
        monitor.start();
    }
};

} // namespace

class TestBusScan : public QObject {
    Q_OBJECT
private slots:
    void findsEveryBoardWhilePolling();
    void endsEarly_data();
    void endsEarly();
};

void TestBusScan::findsEveryBoardWhilePolling() {
    Rig rig(bus(131));
    QVERIFY(rig.sim.started());
    const quint64 scan = rig.monitor.startScan(everyAddress());
    const size_t before = rig.cycles.taken().size();
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.finished.size(), size_t(1), kScanTimeout);
    QCOMPARE(rig.log.finished[0], (std::pair<quint64, QString>(scan, QString())));
    rig.monitor.stop();

    // Every address asked once, in order.
    QCOMPARE(rig.log.progress.size(), size_t(128));
    for (size_t i = 0; i < 128; ++i) {
        const ScanLog::Progress& p = rig.log.progress[i];
        QCOMPARE((std::vector<int64_t>{int64_t(p.scan), p.asked, p.total, p.address}),
                 (std::vector<int64_t>{int64_t(scan), int64_t(i) + 1, 128, int64_t(i) + 128}));
    }

    // Each board once, with its firmware and the ROM codes its sensors have.
    QStringList boards;
    for (const auto& [from, board] : rig.log.found) {
        QCOMPARE(from, scan);
        const auto status = rig.sim.status(board.id.address);
        QVERIFY(board.answering() && board.board.release);
        QStringList line{QString::number(board.id.address),
                         QString("%1.%2").arg(board.board.release->tens).arg(board.board.release->units)};
        for (size_t channel = 0; channel < 2; ++channel) {
            QVERIFY(board.readings[channel]);
            const SensorReading& r = *board.readings[channel];
            QCOMPARE(r.present, status.value(QString("ch%1.present").arg(channel)) == "1");
            line << (r.present ? r.rom.name() : QString("none"));
            if (r.present)
                QCOMPARE(r.rom.name(), SimProcess::romName(status.value(QString("ch%1.rom").arg(channel))));
        }
        QCOMPARE(line[1], status.value("release"));
        boards << line.join(' ');
    }
    QCOMPARE(boards.size(), 3);
    QVERIFY(boards[0].startsWith("130 ") && boards[1].startsWith("131 ") && boards[2].startsWith("140 "));
    QVERIFY(boards[2].endsWith(" none"));
    QCOMPARE(QSet<QString>(boards.begin(), boards.end()).size(), 3);

    // The sinks had the polled board alone, and polling went on between the slices of the scan.
    const std::vector<int32_t> polled = rig.cycles.taken();
    QVERIFY(std::all_of(polled.begin(), polled.end(), [](int32_t a) { return a == 131; }));
    QVERIFY2(polled.size() - before >= 3, qPrintable(QString("%1 cycles during the scan").arg(polled.size() - before)));
}

void TestBusScan::endsEarly_data() {
    QTest::addColumn<bool>("pointToPoint");
    QTest::addColumn<QString>("then"); // what the test does after the first address was asked
    QTest::addColumn<QString>("why");  // a pattern
    const auto said = [](const char* text) { return QRegularExpression::escape(text); };
    QTest::newRow("point to point") << true << ""
                                    << said("point to point, the line has no addresses to ask: choose a "
                                            "master-slave mode");
    QTest::newRow("stopped") << false << "stop" << said("stopped");
    QTest::newRow("another baud rate") << false << "baud" << said("the link settings changed");
    QTest::newRow("another scan") << false << "scan" << said("another scan started");
    // The line comes back 3 s later: the addresses asked meanwhile asked nobody, and the bus may be another.
    QTest::newRow("the line hung up")
        << false << "hangup"
        << "the line was lost at address \\d+ \\((hung up|not found)\\), the addresses from there on were "
           "not asked";
}

void TestBusScan::endsEarly() {
    QFETCH(bool, pointToPoint);
    QFETCH(QString, then);
    QFETCH(QString, why);
    Rig rig(pointToPoint ? LinkSettings{} : bus(130));
    QVERIFY(rig.sim.started());
    const quint64 scan = rig.monitor.startScan(everyAddress());
    if (!then.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.log.progress.empty(), kScanTimeout);
        if (then == "stop") {
            rig.monitor.stopScan(scan);
        } else if (then == "hangup") {
            QVERIFY(rig.sim.command("hangup 3000").startsWith("ok"));
        } else if (then == "baud") {
            LinkSettings s = bus(130);
            s.baud = LinkSettings::Baud::Rate38400;
            rig.monitor.setSettings(s);
        } else {
            rig.monitor.stopScan(rig.monitor.startScan({129}));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.log.finished.empty(), kScanTimeout);
    QCOMPARE(rig.log.finished[0].first, scan);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(why)).match(rig.log.finished[0].second).hasMatch(),
             qPrintable(rig.log.finished[0].second));
    rig.monitor.stop();
    int asked = 0;
    for (const ScanLog::Progress& p : rig.log.progress)
        asked += p.scan == scan;
    QVERIFY2(asked < 128, qPrintable(QString("%1 addresses asked").arg(asked)));
    if (pointToPoint)
        QCOMPARE(asked, 0);
}

QTEST_GUILESS_MAIN(TestBusScan)
#include "test_busscan.moc"
