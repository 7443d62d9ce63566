// A history reader for the tests that read as another user: prints how many rows the store holds, or why it
// cannot read them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "history/historystore.h"

#include <QCoreApplication>

#include <cstdio>
#include <limits>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    es1wr::HistoryStore store;
    const es1wr::HistoryStore::Status status =
        store.open(QString::fromLocal8Bit(argv[1]), es1wr::HistoryStore::Access::Read);
    if (!status.ok()) {
        std::printf("%s\n", qPrintable(status.text));
        return 1;
    }
    long rows = 0;
    const bool read = store.readAllRows(0, std::numeric_limits<qint64>::max(), [&rows](const es1wr::HistoryRow&) {
        ++rows;
        return true;
    });
    if (!read) {
        std::printf("%s\n", qPrintable(store.lastError().text));
        return 1;
    }
    std::printf("%ld rows\n", rows);
    return 0;
}
