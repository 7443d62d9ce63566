// watch's --on-event command: what it is given, and that a slow one neither holds up the caller nor outlives its
// time limit.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/eventcommand.h"
#include "cli/eventlog.h"
#include "processgroup.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace es1wr;

namespace {

SensorEvent alarmOn() {
    SensorEvent e;
    e.kind = SensorEvent::Kind::AlarmOn;
    e.time = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    e.board = BoardId{QStringLiteral("/dev/ttyUSB0"), 1, LinkSettings::Mode::MasterSlave, 130};
    e.channel = 1;
    e.rom = RomCode{{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x00}};
    e.celsius = 31.5;
    e.th = 30;
    e.tl = 10;
    return e;
}

QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool waitForFile(const QString& path) {
    for (int i = 0; i < 300 && !QFile::exists(path); ++i)
        QThread::msleep(50);
    return QFile::exists(path);
}

} // namespace

class TestEventCommand : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void environment();
    void temperatures_data();
    void temperatures();
    void slowCommandQueuedAndEnded();
    void onlyTheStandardDescriptors();
    void outputBounded();
};

void TestEventCommand::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("want"); // empty: refused
    QTest::newRow("a program in PATH, quoted words")
        << "sh -c 'echo \"$ES1WR_EVENT\" >> /tmp/x'"
        << QStringList{"/usr/bin/sh", "-c", "echo \"$ES1WR_EVENT\" >> /tmp/x"};
    QTest::newRow("no shell: nothing expanded") << "echo $HOME ~ *" << QStringList{"/usr/bin/echo", "$HOME", "~", "*"};
    QTest::newRow("quotes and backslashes as a shell takes them")
        << "printf 'a  b'\\ c \"d \\\"e\\\" \\x\" ''" << QStringList{"/usr/bin/printf", "a  b c", "d \"e\" \\x", ""};
    QTest::newRow("a quote not closed") << "echo 'a" << QStringList{};
    QTest::newRow("empty") << "  " << QStringList{};
    QTest::newRow("not in PATH") << "no-such-program-es1wr" << QStringList{};
    QTest::newRow("a path that is no program") << "/dev/null" << QStringList{};
}

void TestEventCommand::parse() {
    QFETCH(QString, text);
    QFETCH(QStringList, want);
    QString why;
    const auto got = EventCommand::parse(text, &why);
    if (want.isEmpty()) {
        QVERIFY(!got);
        QVERIFY(why.startsWith("--on-event"));
        return;
    }
    QVERIFY2(got, qPrintable(why));
    // /bin and /usr/bin are one on a merged /usr: compare what they name.
    QCOMPARE(QFileInfo(got->first()).canonicalFilePath(), QFileInfo(want.first()).canonicalFilePath());
    QCOMPARE(got->mid(1), want.mid(1));
}

// The event's details are there, the board's name among them; the broker's credentials are not passed on.
void TestEventCommand::environment() {
    QProcessEnvironment base;
    base.insert("PATH", "/usr/bin");
    base.insert("ES1WR_MQTT_PASSWORD", "secret");
    base.insert("ES1WR_MQTT_USERNAME", "me");
    base.insert("CREDENTIALS_DIRECTORY", "/run/credentials/es1wr.service");
    base.insert("ES1WR_NAME", "left from the caller");
    SensorEvent event = alarmOn();
    event.boardName = QStringLiteral("Cellar");
    const QProcessEnvironment env = EventCommand::environment(base, event);
    QStringList got = env.toStringList();
    got.sort();
    QCOMPARE(got, (QStringList{"ES1WR_BOARD=130", "ES1WR_BOARD_NAME=Cellar", "ES1WR_CHANNEL=2",
                               "ES1WR_DEVICE=/dev/ttyUSB0", "ES1WR_EVENT=alarm-on", "ES1WR_NAME=",
                               "ES1WR_PREVIOUS_ROM=", "ES1WR_ROM=10-000801523ba2", "ES1WR_TEMPERATURE=31.5",
                               "ES1WR_TH=30", "ES1WR_TIME=2027-01-15T08:00:00.000Z", "ES1WR_TL=10", "PATH=/usr/bin"}));
}

void TestEventCommand::temperatures_data() {
    QTest::addColumn<QString>("celsius"); // empty: none
    QTest::addColumn<QString>("want");
    QTest::newRow("whole degrees keep their decimal") << "21"
                                                      << "21.0";
    QTest::newRow("half degrees") << "-10.5"
                                  << "-10.5";
    QTest::newRow("sixteenths") << "28.375"
                                << "28.375";
    QTest::newRow("nought below zero") << "-0"
                                       << "0.0";
    QTest::newRow("not converted yet") << ""
                                       << "";
}

// An event's temperature goes out as the readings write it ("21.0", never "21" or the locale's "21,0"): on the
// event log's line and in the command's environment alike.
void TestEventCommand::temperatures() {
    QFETCH(QString, celsius);
    QFETCH(QString, want);
    SensorEvent event = alarmOn();
    event.celsius = celsius.isEmpty() ? std::nullopt : std::optional<double>(celsius.toDouble());
    QVERIFY2(EventLog::line(event).contains(QStringLiteral(" temperature=%1 th=").arg(want)),
             qPrintable(EventLog::line(event)));
    QCOMPARE(EventCommand::environment({}, event).value(QStringLiteral("ES1WR_TEMPERATURE"), "unset"), want);
}

// A command that hangs: posting never waits, the queue holds a bounded number, and at the end the command's whole
// process group is ended after the time limit.
void TestEventCommand::slowCommandQueuedAndEnded() {
    QTemporaryDir dir;
    const QString started = dir.filePath("started");
    // Its own child (sleep) must go too: it holds the group.
    const QString hang = script(dir, "hang", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nsleep 300\n");
    QString why;
    const auto command = EventCommand::parse(hang + " " + started, &why);
    QVERIFY2(command, qPrintable(why));
    {
        EventCommand runner(*command, std::chrono::seconds(5));
        QVERIFY(runner.post(alarmOn()));
        QVERIFY(waitForFile(started)); // the first run hangs; what comes now waits
        for (std::size_t i = 0; i < EventCommand::kQueueLimit; ++i)
            QVERIFY(runner.post(alarmOn()));
        QVERIFY(!runner.post(alarmOn())); // one too many
        runner.finish();
    }
    QFile pidFile(started);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t group = pidFile.readAll().trimmed().toInt();
    QVERIFY(group > 1);
    // Its group is gone, the sleep with it (reaped by init: give it a moment).
    QVERIFY(es1wr::processGroupGone(group));
}

// A descriptor opened without close-on-exec (as libmosquitto opens its socket and socket pair) does not reach the
// command: it gets stdin, stdout and stderr, and nothing else.
void TestEventCommand::onlyTheStandardDescriptors() {
    QTemporaryDir dir;
    const QString listed = dir.filePath("fds");
    const int inherited = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
    QVERIFY(inherited > 2);
    // The shell's descriptors 0..63, looked at without opening one (a glob or ls would open the folder; a script
    // file would be one).
    const QString list = "sh -c 'open=; n=0; while [ $n -lt 64 ]; do [ -e /proc/$$/fd/$n ] && open=\"$open $n\"; "
                         "n=$((n + 1)); done; echo \"$open\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"' sh ";
    QString why;
    const auto command = EventCommand::parse(list + listed, &why);
    QVERIFY2(command, qPrintable(why));
    {
        EventCommand runner(*command, std::chrono::seconds(20));
        QVERIFY(runner.post(alarmOn()));
        QVERIFY(waitForFile(listed));
        runner.finish();
    }
    ::close(inherited);
    QFile file(listed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray("0 1 2"));
}

// A command that prints without end (3 MB here) gets the first 64 KiB of it onto the watch's stderr, and the size
// of the rest is said.
void TestEventCommand::outputBounded() {
    QTemporaryDir dir;
    QFile err(dir.filePath("stderr"));
    QVERIFY(err.open(QIODevice::ReadWrite));
    const int saved = ::dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    ::dup2(err.handle(), STDERR_FILENO);
    // The log (which the test framework takes instead of stderr) says how much more there was.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("printed %1 bytes more than the 64 KiB shown: "
                                                                         "not shown$")
                                                              .arg(3000000 - EventCommand::kOutputLimit)));
    {
        QString why;
        const auto command = EventCommand::parse("sh -c 'yes 0123456789 | head -c 3000000'", &why);
        EventCommand runner(*command, std::chrono::seconds(20));
        runner.post(alarmOn());
        runner.finish();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    err.seek(0);
    const QByteArray text = err.readAll();
    QVERIFY2(text.size() < EventCommand::kOutputLimit + 4096, qPrintable(QString::number(text.size())));
    QVERIFY(text.startsWith(QByteArray("0123456789\n").repeated(100)));
}

QTEST_GUILESS_MAIN(TestEventCommand)
#include "test_eventcommand.moc"
