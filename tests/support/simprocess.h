// Runs the virtual board (es1wr-sim) on a pseudo-terminal for a test, and talks to its control channel.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess {
public:
    // Starts $ES1WR_SIM --link <tmp>/board with the extra arguments and waits for its first line.
    explicit SimProcess(const QStringList& arguments = {});
    ~SimProcess();

    bool started() const { return !m_path.isEmpty(); }
    // The symlink that stands for the board's line: what LNKIO_COMn should name.
    QString link() const { return m_dir.filePath("board"); }
    // Sends one control command; returns its answer line ("ok ..." or "error ...").
    QString command(const QString& line);
    // The status line as key=value pairs: of the board, or of the board at this address on a bus.
    QMap<QString, QString> status();
    QMap<QString, QString> status(int address);
    // A ROM code of the status line (hex, byte 0 first) as the window shows it: byte 7 first, 4 characters each.
    static QString romText(const QString& hex);
    // The same ROM code by its usual name: the family code, "-", bytes 6..1 ("10-000801523ba2").
    static QString romName(const QString& hex);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_path;
};
