// The shared message handler: priorities for the journal only when stderr is the stream JOURNAL_STREAM names.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/stderrlog.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// QtDebugMsg as the lowest level lets the debug line through, so the test can expect a priority 7.
Q_LOGGING_CATEGORY(lcTest, "es1wr.test", QtDebugMsg)

QString identity(const QString& path) {
    // Builds device and inode in decimal, joined by a colon, which is the form systemd gives
    // JOURNAL_STREAM. The file must exist by now: a failed stat gives a null string, which the
    // test would treat as "unset the variable".
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
}
} // namespace

class TestStderrLog : public QObject {
    Q_OBJECT
private slots:
    void priorities_data();
    void priorities();
};

void TestStderrLog::priorities_data() {
    QTest::addColumn<QString>("journalStream"); // "stderr": stderr's own device and inode; "other": another file's
    QTest::addColumn<bool>("prefixed");
    QTest::newRow("the journal") << "stderr" << true;
    QTest::newRow("no JOURNAL_STREAM (a terminal, a file)") << "" << false;
    // The variable names a real file, just not the one stderr points to, as when a child inherits
    // it and redirects its output.
    QTest::newRow("inherited, but stderr redirected to a file") << "other" << false;
    QTest::newRow("nonsense") << "12:ab" << false;
}

// Every level in its priority, each line of a message of several lines too; Qt's own form of the line is kept.
void TestStderrLog::priorities() {
    QFETCH(QString, journalStream);
    QFETCH(bool, prefixed);
    QTemporaryDir dir;
    const QString path = dir.filePath("stderr");
    const QString other = dir.filePath("other");
    // Creates an empty file next to the first one; both exist at the same time, so their inodes
    // differ.
    QFile(other).open(QIODevice::WriteOnly);
    const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(file >= 0);
    // Keeps the real stderr so it can be put back before the first check that could leave the
    // function early.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const QString value = journalStream == "stderr"  ? identity(path)
                          : journalStream == "other" ? identity(other)
                                                     : journalStream;
    if (value.isEmpty())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", value.toLocal8Bit());
    // Prints a category only when it is not the default one, so qWarning() below gives its bare
    // text.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    // The redirection and the variable are both in place before the handler is installed and the
    // first message is sent.
    es1wr::StderrLog::install();
    qCDebug(lcTest) << "debug";
    qCInfo(lcTest) << "info";
    qCWarning(lcTest) << "alarm";
    qCCritical(lcTest) << "cannot open";
    qWarning("two\nlines");
    qInstallMessageHandler(nullptr);
    // Text still buffered would otherwise land in the real stderr after the dup2 below and be
    // missing from the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qunsetenv("JOURNAL_STREAM");

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    // Debug, info, warning and critical become 7, 6, 4 and 3. The one message "two\nlines" must
    // give two lines, each with its own <4>.
    const QByteArray want = prefixed ? "<7>es1wr.test: debug\n<6>es1wr.test: info\n<4>es1wr.test: alarm\n"
                                       "<3>es1wr.test: cannot open\n<4>two\n<4>lines\n"
                                     : "es1wr.test: debug\nes1wr.test: info\nes1wr.test: alarm\n"
                                       "es1wr.test: cannot open\ntwo\nlines\n";
    QCOMPARE(got, want);
}

QTEST_GUILESS_MAIN(TestStderrLog)
#include "test_stderrlog.moc"
