// A history writer for the crash test: records a changing reading every few milliseconds until it is killed, and
// prints each reading it handed to the recorder ("msecs celsius").
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historyrecorder.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <thread>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    es1wr::HistoryRecorder recorder;
    if (!recorder.start(QString::fromLocal8Bit(argv[1]), 0).ok())
        return 1;
    const es1wr::BoardKey board{QStringLiteral("/dev/ttyS0"), 0};
    for (int i = 0;; ++i) {
        es1wr::SensorReading r;
        r.present = true;
        r.rom = es1wr::RomCode{{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9}};
        const auto half = static_cast<int16_t>(i % 200);
        r.scratchpad.bytes = {uint8_t(half & 0xFF), uint8_t(uint16_t(half) >> 8), 30, 10, 0xFF, 0xFF, 0x0C, 0x10, 0};
        r.time = QDateTime::currentDateTimeUtc();
        recorder.record(board, r);
        std::printf("%lld %g\n", static_cast<long long>(r.time.toMSecsSinceEpoch()), r.celsius());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
