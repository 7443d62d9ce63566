// The watch's configuration file: its lines as options, and the file behind the command line that overrides it.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/clicommandline.h"
#include "cli/configfile.h"
#include "tests/support/testfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace es1wr;

// Tests the configuration file on two levels. The table rows go straight to ConfigFile::parse,
// which turns the file's text into the arguments a command line would hold, or gives a reason with
// the file name and line. The last test writes real files and hands them to CliCommandLine::parse
// through --config, so that it sees the merged options. There the same hall.conf serves both watch
// and mqtt-forget, which take different parts of it.
class TestConfigFile : public QObject {
    Q_OBJECT
private slots:
    void configFile_data();
    void configFile();
    void configFileOnTheCommandLine();
};

void TestConfigFile::configFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("args"); // or, alone, the reason
    // A true switch becomes a bare flag and a false one leaves no argument at all. The value
    // begins after the first equals sign, so the "=1" at the end of the device path stays part of
    // it.
    QTest::newRow("options, switches, comments")
        << QByteArray("# a comment\n\n  baud = 38400 \nmqtt-allow-set = true\nfahrenheit = false\n"
                      "device=/dev/serial/by-id/usb-FTDI_A=1\n")
        << QStringList{"--baud=38400", "--mqtt-allow-set", "--device=/dev/serial/by-id/usb-FTDI_A=1"};
    QTest::newRow("unknown option") << QByteArray("baud = 9600\n\nbaudrate = 9600\n")
                                    << QStringList{"f.conf:3: unknown option 'baudrate'"};
    QTest::newRow("twice") << QByteArray("baud = 9600\nbaud = 1200\n")
                           << QStringList{"f.conf:2: baud again (first on line 1)"};
    // The length is given because a QByteArray made from the pointer alone would end at the NUL:
    // 12 bytes of first line and 24 of second make 36.
    QTest::newRow("a NUL byte in a value")
        << QByteArray("baud = 9600\ndevice = /dev/ttyUSB\0 1\n", 36) << QStringList{"f.conf:2: a NUL byte in the line"};
    QTest::newRow("a switch with another word")
        << QByteArray("mqtt-allow-set = yes\n") << QStringList{"f.conf:1: mqtt-allow-set is true or false, not 'yes'"};
    QTest::newRow("no value") << QByteArray("device =\n") << QStringList{"f.conf:1: device needs a value"};
    QTest::newRow("no equals sign") << QByteArray("baud 9600\n") << QStringList{"f.conf:1: not 'option = value'"};
    QTest::newRow("a short name") << QByteArray("b = 9600\n") << QStringList{"f.conf:1: unknown option 'b'"};
}

void TestConfigFile::configFile() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, args);
    // The flag says whether the option takes a value; those with false are switches, written as
    // true or false in the file.
    const QList<ConfigFile::Option> known{
        {"baud", true}, {"device", true}, {"fahrenheit", false}, {"mqtt-allow-set", false}};
    QString why;
    const auto got = ConfigFile::parse(text, "f.conf", known, &why);
    // A row that expects a reason but parses still fails, since the parsed list then differs from
    // the reason in args.
    if (got)
        QCOMPARE(*got, args);
    else
        QCOMPARE(why, args.value(0));
}

void TestConfigFile::configFileOnTheCommandLine() {
    QTemporaryDir dir;
    const QString conf = writeFile(dir, "hall.conf",
                                   "device = /dev/ttyUSB7\nmode = ms1\naddress = 130,131\nmqtt = mqtt://broker\n"
                                   "mqtt-node = hall\nmqtt-allow-set = true\nmetrics = 9464\ninterval = 2\n",
                                   0644);
    auto r = CliCommandLine::parse({"es1wr-cli", "watch", "--config", conf, "--interval", "5"});
    QVERIFY2(r.action == CliCommandLine::Action::Run, qPrintable(r.text));
    QCOMPARE(r.options.device, QString("/dev/ttyUSB7"));
    QCOMPARE(r.options.addresses, (QList<int32_t>{130, 131}));
    QCOMPARE(r.options.mqtt.host, QString("broker"));
    // The file's URL names no port, so this is MQTT's usual one.
    QCOMPARE(r.options.mqtt.port, 1883);
    QCOMPARE(r.options.mqtt.node, QString("hall"));
    QVERIFY(r.options.mqtt.allowSet);
    QCOMPARE(r.options.metrics.port.value_or(0), 9464);
    // The file gives metrics a port alone; the address then stays on loopback.
    QCOMPARE(r.options.metrics.address, QString("127.0.0.1"));
    QCOMPARE(r.options.interval.count(), 5000); // the command line wins

    writeFile(dir, "bad.conf", "device = /dev/ttyUSB7\n# fine so far\ncolour = blue\n", 0644);
    r = CliCommandLine::parse({"es1wr-cli", "watch", "--config", dir.filePath("bad.conf")});
    QVERIFY(r.action == CliCommandLine::Action::Error);
    QCOMPARE(r.text, dir.filePath("bad.conf") + ":3: unknown option 'colour'");
    r = CliCommandLine::parse({"es1wr-cli", "watch", "--config", dir.filePath("missing.conf")});
    QVERIFY(r.action == CliCommandLine::Action::Error && r.text.contains("cannot read"));
    // The option belongs to certain commands: read refuses it before the file matters.
    r = CliCommandLine::parse({"es1wr-cli", "read", "--config", conf});
    QCOMPARE(r.text, QString("Unknown option 'config'."));

    // mqtt-forget takes a watch's file for its broker and node, and leaves the rest of it alone; the file is
    // checked as a watch's all the same.
    r = CliCommandLine::parse({"es1wr-cli", "mqtt-forget", "--config", conf, "--board", "131"});
    QVERIFY2(r.action == CliCommandLine::Action::Run, qPrintable(r.text));
    QCOMPARE(r.options.mqtt.host, QString("broker"));
    QCOMPARE(r.options.mqtt.node, QString("hall"));
    QCOMPARE(r.options.boards, QStringList{"131"});
    // The file sets mqtt-allow-set and device, yet neither reaches the options of mqtt-forget.
    QVERIFY(!r.options.mqtt.allowSet);
    QVERIFY(r.options.device.isEmpty());
    // The command line wins over the file here as well: hall gives way to old.
    r = CliCommandLine::parse({"es1wr-cli", "mqtt-forget", "--config", conf, "--mqtt-node", "old"});
    QCOMPARE(r.options.mqtt.node, QString("old"));
    r = CliCommandLine::parse({"es1wr-cli", "mqtt-forget", "--config", dir.filePath("bad.conf")});
    QCOMPARE(r.text, dir.filePath("bad.conf") + ":3: unknown option 'colour'");
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_configfile.moc"
