// Runs the virtual board (es1wr-sim) on a pseudo-terminal for a test, and talks to its control channel.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "simprocess.h"

#include <QtGlobal>

namespace {

// The timeout applies to each wait for more output. An empty string means that no whole line came,
// be it for lack of time or because the process ended.
QString readLine(QProcess& p, int timeoutMs) {
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(timeoutMs))
            return {};
    }
    return QString::fromLocal8Bit(p.readLine()).trimmed();
}

QMap<QString, QString> statusFields(const QString& line) {
    QMap<QString, QString> fields;
    // Words without "=" are skipped: "ok a=1 b=2" gives a and b. Only the first "=" splits, so a
    // value may contain others.
    for (const QString& w : line.split(' ', Qt::SkipEmptyParts))
        if (const qsizetype eq = w.indexOf('='); eq > 0)
            fields.insert(w.left(eq), w.mid(eq + 1));
    return fields;
}

} // namespace

SimProcess::SimProcess(const QStringList& arguments) {
    const QString program = qEnvironmentVariable("ES1WR_SIM");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, QStringList{"--link", link(), "--quit-on-eof"} + arguments);
    if (!m_process.waitForStarted(5000)) {
        qWarning("cannot start the virtual board '%s'", qPrintable(program));
        return;
    }
    // m_path stays empty when no line came, and started() goes by that.
    m_path = readLine(m_process, 5000);
}

// Asks by command first, then closes the input, which --quit-on-eof also takes as a reason to end.
// The kill is for a board that does neither within 3 s.
SimProcess::~SimProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

// Reads exactly one line per command, so answers stay in step with commands. Empty when no answer
// came.
QString SimProcess::command(const QString& line) {
    m_process.write(line.toLocal8Bit() + '\n');
    return readLine(m_process, 5000);
}

QMap<QString, QString> SimProcess::status() {
    return statusFields(command("status"));
}

QMap<QString, QString> SimProcess::status(int address) {
    return statusFields(command(QString("board %1 status").arg(address)));
}

// Byte i has its two digits at 2 * i. From "10a23b52010800" and a last byte, the family code is
// "10" and bytes 6 to 1 give "000801523ba2"; byte 7 is left out.
QString SimProcess::romName(const QString& hex) {
    QString name = hex.left(2) + u'-';
    for (int i = 6; i >= 1; --i)
        name += hex.mid(2 * i, 2);
    return name.toLower();
}

// Each byte becomes a decimal number padded to 4 characters, 32 in all. Prepending puts byte 0
// last: its "10" ends the text as "  16".
QString SimProcess::romText(const QString& hex) {
    QString text;
    for (int i = 0; i < 8; ++i)
        text.prepend(QString::number(hex.mid(2 * i, 2).toInt(nullptr, 16)).rightJustified(4, ' '));
    return text;
}
