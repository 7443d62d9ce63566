// Fuzzes the names file: whatever the text, every name it gives is one a name may be, every problem is told on a
// line the text has, and the line the window writes for a sensor reads back as written, the other lines untouched.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "fuzzcheck.h"
#include "monitor/sensornames.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace es1wr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<SensorNames::Problem> problems;
    const SensorNames names = SensorNames::parse(text, &problems);
    const qsizetype lines = text.count('\n') + 1;
    for (const auto& p : problems)
        FUZZ_CHECK(p.line >= 1 && p.line <= lines && !p.text.isEmpty());

    const RomCode rom{{0x10, 0xa2, 0x3b, 0x52, 0x01, 0x08, 0x00, 0x99}};
    const RomCode other{{0x10, 0x4c, 0x4d, 0x55, 0x00, 0x08, 0x00, 0xd9}};
    const QString looked[] = {names.sensor(rom), names.sensor(other), names.board(1, QStringLiteral("/dev/ttyS0"), 130),
                              names.board(2, QString(), 0), names.board(0, QStringLiteral("/dev/ttyUSB0"), 200)};
    for (const QString& name : looked)
        FUZZ_CHECK(name.isEmpty() || SensorNames::refusal(name).isEmpty());

    // The window's write: its sensor gets the name (or none), every other sensor and board keeps its own.
    for (const QString& name : {QStringLiteral("Freezer"), QString()}) {
        const SensorNames written = SensorNames::parse(SensorNames::withSensor(text, rom, name));
        FUZZ_CHECK(written.sensor(rom) == name);
        FUZZ_CHECK(written.sensor(other) == looked[1]);
        FUZZ_CHECK(written.board(1, QStringLiteral("/dev/ttyS0"), 130) == looked[2]);
    }
    return 0;
}
