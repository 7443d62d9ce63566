// The window's command line: the options a user gives, and Qt's own that pass through untouched.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/commandline.h"

#include <QtTest>

using namespace es1wr;

// Checks the command line in two stages: the parser, run over a table of argument lists, and the
// filter that takes Qt's own options out before the parser sees the rest. Each table row gives the
// arguments, the expected action and a text whose meaning depends on that action. The last test
// chains the two stages, filter first.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void qtOptionsPassThrough();
};

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("settings"); // port baud mode address over the designed ones, or the error's start
    using A = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{} << int(A::Run) << "1 5 0 128";
    // Baud and mode are compared as codes, not as typed: 38400 becomes 6 and ms2 becomes 2, hence
    // "2 6 2 255".
    QTest::newRow("all four") << QStringList{"--port", "2", "--baud", "38400", "--mode", "ms2", "--address", "255"}
                              << int(A::Run) << "2 6 2 255";
    QTest::newRow("short forms") << QStringList{"-p", "4", "-b", "1200", "-m", "ms1", "-a", "128"} << int(A::Run)
                                 << "4 1 1 128";
    QTest::newRow("help") << QStringList{"--help"} << int(A::Help) << "Usage:";
    QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << "es1wr 1.";
    QTest::newRow("version, short") << QStringList{"-V"} << int(A::Version) << "es1wr 1.";
    QTest::newRow("-v is es1wr-cli's verbose, not the version")
        << QStringList{"-v"} << int(A::Error) << "Unknown option 'v'";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << int(A::Error) << "Unknown option 'bogus'";
    QTest::newRow("port 5") << QStringList{"--port", "5"} << int(A::Error) << "--port must be 1..4";
    QTest::newRow("baud code, not rate") << QStringList{"--baud", "5"} << int(A::Error) << "--baud must be";
    QTest::newRow("mode by number") << QStringList{"--mode", "1"} << int(A::Error) << "--mode must be";
    // One below 128, the lowest address accepted in the rows above.
    QTest::newRow("address 127") << QStringList{"--address", "127"} << int(A::Error) << "--address must be";
    QTest::newRow("relative device") << QStringList{"--com1", "ttyUSB0"} << int(A::Error) << "--com1 must be";
    QTest::newRow("stray argument") << QStringList{"/dev/ttyUSB0"} << int(A::Error) << "Unexpected argument";
}

void TestCommandLine::parse() {
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QString, settings);
    // The program's name goes in front because the parser takes the whole argument list, as the
    // filter test below also passes it.
    const CommandLine::Result r = CommandLine::parse(QStringList{"es1wr"} + args);
    QCOMPARE(int(r.action), action);
    // Only a run yields settings to compare; the other actions are judged by their text, where the
    // expected words may stand anywhere.
    if (r.action != CommandLine::Action::Run) {
        QVERIFY2(r.text.startsWith(settings) || r.text.contains(settings), qPrintable(r.text));
        return;
    }
    // Options not given keep the defaults, so the row without arguments yields "1 5 0 128".
    const LinkSettings s = r.options.over(LinkSettings{});
    QCOMPARE(QString("%1 %2 %3 %4").arg(s.port).arg(code(s.baud)).arg(code(s.mode)).arg(s.slaveAddress), settings);
}

void TestCommandLine::qtOptionsPassThrough() {
    // The three shapes of a Qt option: a value as the next argument, a value after an equals sign,
    // and no value. What follows the bare double dash must stay, even though it looks like an
    // option.
    const QStringList args{"es1wr",        "-platform", "offscreen", "--style=Fusion", "-reverse", "--com2",
                           "/dev/ttyUSB1", "--",        "-x"};
    QCOMPARE(CommandLine::withoutQtOptions(args), (QStringList{"es1wr", "--com2", "/dev/ttyUSB1", "--", "-x"}));
    // The first seven entries end with the device path, leaving out the double dash and -x.
    const CommandLine::Result r = CommandLine::parse(CommandLine::withoutQtOptions(args.mid(0, 7)));
    QCOMPARE(int(r.action), int(CommandLine::Action::Run));
    // Devices count from 0, so --com2 fills index 1.
    QCOMPARE(r.options.devices[1], QString("/dev/ttyUSB1"));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
