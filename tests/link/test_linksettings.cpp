// The link settings as both command lines and the config file spell them, and the window's stored numbers.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linksettingstext.h"

#include <QtTest>

using namespace es1wr;

// Feeds texts to the LinkSettingsText parsers and numbers to LinkSettings::fromCodes, and compares
// the results with fixed expectations. parse runs once for each row of parse_data, calls the
// parser that the row's option names, and checks both the number and the message. storedNumbers
// takes no rows: it goes straight from codes to settings.
class TestLinkSettings : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void storedNumbers();
};

void TestLinkSettings::parse_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code"); // the setting's number (port, baud code, mode code, address); -1: refused
    QTest::addColumn<QString>("why");

    // An accepted text has a code of 0 or more and an empty why; a refused one has -1 and the full
    // message.
    const auto row = [](const char* name, const char* option, const char* text, int code, const char* why) {
        QTest::newRow(name) << QString(option) << QString(text) << code << QString(why);
    };
    row("port 4", "port", "4", 4, "");
    row("port 5", "port", "5", -1, "--port must be 1..4, not '5'");
    row("baud 1200", "baud", "1200", 1, "");
    row("baud 38400", "baud", "38400", 6, "");
    // The plus sign is accepted: 19200 is the fifth rate offered, so the code is 5, while a plain
    // 5 is refused as a rate.
    row("baud with a sign, as a number reads", "baud", "+19200", 5, "");
    row("baud code, not rate", "baud", "5", -1, "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '5'");
    row("baud not offered", "baud", "115200", -1,
        "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not '115200'");
    row("baud empty", "baud", "", -1, "--baud must be 1200, 2400, 4800, 9600, 19200 or 38400, not ''");
    row("mode p2p", "mode", "p2p", 0, "");
    row("mode ms1", "mode", "ms1", 1, "");
    row("mode ms2", "mode", "ms2", 2, "");
    row("mode by number", "mode", "1", -1, "--mode must be p2p, ms1 or ms2, not '1'");
    row("mode in capitals", "mode", "MS1", -1, "--mode must be p2p, ms1 or ms2, not 'MS1'");
    row("address 255", "address", "255", 255, "");
    row("address 127", "address", "127", -1, "--address must be 128..255, not '127'");
}

void TestLinkSettings::parse() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QString, why);
    // Must still be empty after an accepted text. A refused baud falls through to the mode branch
    // below, which gives nullopt without calling the mode parser, so the baud message survives.
    QString said;
    std::optional<int32_t> got;
    if (option == "port")
        got = LinkSettingsText::port(text, &said);
    else if (option == "address")
        got = LinkSettingsText::address(text, &said);
    else if (const auto b = option == "baud" ? LinkSettingsText::baud(text, &said) : std::nullopt)
        got = es1wr::code(*b);
    else if (const auto m = option == "mode" ? LinkSettingsText::mode(text, &said) : std::nullopt)
        got = es1wr::code(*m);
    QCOMPARE(got.value_or(-1), code);
    QCOMPARE(said, why);
    // An accepted mode must also turn back into its own word: 2 gives ms2 again.
    if (option == "mode" && got)
        QCOMPARE(LinkSettingsText::modeName(LinkSettings::Mode(code)), text);
}

// The window's stored settings are numbers; one out of range (an edited file) is the designed one instead.
void TestLinkSettings::storedNumbers() {
    const LinkSettings designed;
    // The top of each range, which must still be kept.
    const LinkSettings kept = LinkSettings::fromCodes(4, 6, 2, 255);
    QCOMPARE(kept.port, 4);
    QCOMPARE(kept.baud, LinkSettings::Baud::Rate38400);
    QCOMPARE(kept.mode, LinkSettings::Mode::MasterSlaveRts);
    QCOMPARE(kept.slaveAddress, 255);
    // One set lies just below the ranges and one just above: port 1..4, baud code 1..6, mode code
    // 0..2, address 128..255.
    for (const auto& [port, baud, mode, address] : {std::tuple{0, 0, -1, 127}, std::tuple{5, 7, 3, 256}})
        QCOMPARE(LinkSettings::fromCodes(port, baud, mode, address), designed);
}

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "test_linksettings.moc"
