// The control language on its own: line splitting, refused arguments with their reasons, answers safe to print.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/controlchannel.h"
#include "sim/controlinterpreter.h"

#include <QTest>

using namespace es1wr;
using namespace std::chrono_literals;

namespace {
// Checks the control interpreter and the line splitter with no server around them. The tests hand
// command text to a fresh board and compare the answer word for word. Refused numbers must also
// leave a text snapshot of the board and its settings unchanged. The splitting test puts a channel
// in front of the same board, so pieces of input become lines, lines become commands, and the
// answers are collected in order. Commands and snapshots share one fixed start time, so a
// difference in a snapshot cannot come from a moving clock.
const SimTime kStart = SimTime{} + 1000s;

// A new instance is made for each data row, so a setting changed by one command cannot leak into
// the next row.
struct Controlled {
    Controlled() { engine.firmware().powerUp(kStart); }

    std::string run(std::string_view line) { return control.execute(line, kStart); }
    // Everything a command may change: the board's status and the serving loop's settings.
    std::string state() {
        // Taken at the same instant that run() uses, so two snapshots around a command differ only
        // by what the command did. Of the pending one-off noise only the byte count is recorded,
        // not the bytes themselves.
        std::string text = control.status(kStart);
        text += " latency=" + std::to_string(controls.latency.count()) +
                " baud=" + std::to_string(controls.baudOverride) +
                " noise=" + std::to_string(controls.noiseOnce.size()) + " rate=" + std::to_string(controls.noiseRate) +
                " hangup=" + std::to_string(controls.hangupRequested) +
                " reopen=" + std::to_string(controls.reopenRequested) +
                " quit=" + std::to_string(controls.quitRequested) + " drop=" + std::to_string(engine.dropPending());
        return text;
    }

    BoardEngine engine;
    ServerControls controls;
    // Must stay declared after engine and controls: members are initialised in declaration order,
    // and this one is built from the other two.
    ControlInterpreter control{engine, controls};
};

// The range excludes the newline too, so passing also means that the answer is a single line.
// Bytes from 0x80 up fail whether char is signed (they are negative, below the space) or unsigned
// (they are above '~').
bool printableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}
} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without the suffix. QFETCH finds columns by name and type, so both
// must match addColumn.
class TestSimControl : public QObject {
    Q_OBJECT

private slots:
    // Every numeric argument is checked against its documented range, infinities and NaN included; the answer
    // names the argument, the range and what was given, and the board is left as it was.
    void badNumbersAreRefusedWithAReason_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        // Shared start of the four SECONDS answers; each row adds the word as it was typed and the
        // closing quote.
        const QByteArray period = "error drift: SECONDS must be a number from 1 to 86400, not '";
        QTest::newRow("drift period infinite") << QByteArray("drift 0 20 25 inf") << period + "inf'";
        QTest::newRow("drift period beyond any clock") << QByteArray("drift 0 20 25 1e300") << period + "1e300'";
        QTest::newRow("drift period too short to show") << QByteArray("drift 0 20 25 0.001") << period + "0.001'";
        // NaN compares false with both limits, so a check that only asks "too small or too big?"
        // would let it through.
        QTest::newRow("drift period NaN") << QByteArray("drift 1 20 25 nan") << period + "nan'";
        // The lower limit for HIGH is the LOW just given: with LOW 25 the allowed range becomes 25
        // to 125, and 20 falls outside it although the sensor could show it.
        QTest::newRow("drift high below low")
            << QByteArray("drift 0 25 20 60")
            << QByteArray("error drift: HIGH must be a number from 25 to 125, not '20'");
        QTest::newRow("drift low below the sensor's range")
            << QByteArray("drift 0 -60 20 60")
            << QByteArray("error drift: LOW must be a number from -55 to 125, not '-60'");
        QTest::newRow("temperature -inf")
            << QByteArray("temp 0 -inf")
            << QByteArray("error temp: CELSIUS must be a number from -55 to 125, not '-inf'");
        QTest::newRow("noise rate infinite") << QByteArray("noise-rate inf")
                                             << QByteArray("error noise-rate: BYTES_PER_SECOND (or 0) must be a number "
                                                           "from 0.01 to 1000, not 'inf'");
        // A positive, finite rate is still refused below 0.01; only an exact 0 is named as the
        // exception to the range.
        QTest::newRow("noise rate too rare to come") << QByteArray("noise-rate 1e-300")
                                                     << QByteArray("error noise-rate: BYTES_PER_SECOND (or 0) must be "
                                                                   "a number from 0.01 to 1000, not '1e-300'");
        // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615, so the
        // number must be refused as out of range and not wrap round or saturate into something
        // valid.
        QTest::newRow("latency beyond 64 bits")
            << QByteArray("latency 99999999999999999999")
            << QByteArray("error latency: MS must be a whole number from 0 to 10000, not '99999999999999999999'");
        QTest::newRow("hang-up time negative") << QByteArray("hangup -1")
                                               << QByteArray("error hangup: MS must be a whole number from 0 to "
                                                             "3600000, not '-1'");
        QTest::newRow("baud rate not whole")
            << QByteArray("baud 9600.5")
            << QByteArray("error baud: RATE must be a whole number from 50 to 4000000, not '9600.5'");
        // 0x7F is 127, one below the lowest address. The answer quotes the word as typed, not its
        // decimal value.
        QTest::newRow("address in hex below 128")
            << QByteArray("address 0x7F")
            << QByteArray("error address: N must be a whole number from 128 to 255, not '0x7F'");
        // The two halves around the dot are checked separately, so the answer names MINOR and
        // quotes only '256', not '1.256'.
        QTest::newRow("release minor too big")
            << QByteArray("release 1.256")
            << QByteArray("error release: MINOR must be a whole number from 0 to 255, not '256'");
        QTest::newRow("threshold with a fraction")
            << QByteArray("eeprom 0 20.5 10")
            << QByteArray("error eeprom: TH must be a whole number from -128 to 127, not '20.5'");
        QTest::newRow("channel 2") << QByteArray("temp 2 20")
                                   << QByteArray("error temp: CH must be a whole number from 0 to 1, not '2'");
        QTest::newRow("a contact neither good nor bad")
            << QByteArray("contact 1 loose")
            << QByteArray("error contact: the contact must be good or bad, not 'loose'");
        QTest::newRow("no noise bytes") << QByteArray("noise 0")
                                        << QByteArray("error noise: N must be a whole number from 1 to 4096, not '0'");
    }
    void badNumbersAreRefusedWithAReason() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        Controlled board;
        // Taken before the command runs, so that a command which changes something first and
        // refuses afterwards is caught as well.
        const std::string before = board.state();
        QCOMPARE(QByteArray::fromStdString(board.run(command.toStdString())), answer);
        QCOMPARE(board.state(), before);
    }

    // What comes back is one line of printable ASCII, whatever bytes the refused words held.
    void refusedWordsAreEscaped_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answerStart");
        // The length 5 is given explicitly because the constructor would otherwise stop at the
        // NUL. Only the start of the answer is compared, as the list of commands follows the
        // bracket.
        QTest::newRow("NUL and 0xFF in the command")
            << QByteArray("fr\0b\xFF", 5) << QByteArray("error unknown command 'fr\\x00b\\xFF' (commands: ");
        QTest::newRow("a terminal escape in a number")
            << QByteArray("temp 0 2\x1B[5m")
            << QByteArray("error temp: CELSIUS must be a number from -55 to 125, not '2\\x1B[5m'");
        // The backslash is escaped as well, so a typed backslash cannot be mistaken for the start
        // of an escape in the answer. The vertical tab and carriage return stay inside the quoted
        // word: the interpreter does not treat them as separators.
        QTest::newRow("a backslash, a vertical tab and a carriage return")
            << QByteArray("k \\\v\r")
            << QByteArray("error k: N must be a whole number from 0 to 255, not '\\x5C\\x0B\\x0D'");
        // A hundred digits are cut to the first 32 and marked with dots, which keeps the answer
        // short however long the word was.
        QTest::newRow("a long word is cut")
            << QByteArray("k ") + QByteArray(100, '9')
            << QByteArray("error k: N must be a whole number from 0 to 255, not '") + QByteArray(32, '9') + "...'";
    }
    void refusedWordsAreEscaped() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answerStart);
        Controlled board;
        // Passes the size along, since a plain C string would end at the embedded NUL and the
        // bytes behind it would go untested.
        const std::string answer = board.run(std::string_view(command.constData(), std::size_t(command.size())));
        QVERIFY2(QByteArray::fromStdString(answer).startsWith(answerStart), answer.c_str());
        // Checks the whole answer, including the part after the compared start.
        QVERIFY(printableAscii(answer));
    }

    // Lines are cut wherever the reads fall; each line is answered once, blank ones not at all, and a line over
    // 4096 bytes gets one error whatever pieces it came in.
    void linesFromPieces_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("answers");
        const QByteArray tooLong = QByteArray(ControlChannel::kTooLong.data(), ControlChannel::kTooLong.size());
        QList<QByteArray> bytes;
        for (char c : QByteArray("k 1\n"))
            bytes << QByteArray(1, c);
        QTest::newRow("byte by byte") << bytes << QList<QByteArray>{"ok k 1"};
        // Four lines arrive but only two are answered: the empty one and the one holding just a
        // space, a tab and a CR give nothing. The CR before the newline must be gone before the
        // number is read.
        QTest::newRow("CR LF, blank lines, two lines in one piece")
            << QList<QByteArray>{"k 1\r\n\n \t\r\nk 2\n"} << QList<QByteArray>{"ok k 1", "ok k 2"};
        // 1 + 4094 + 1 bytes make exactly 4096, the longest line accepted; the newline does not
        // count towards the limit.
        QTest::newRow("4096 bytes, the newline in the next piece")
            << QList<QByteArray>{"k" + QByteArray(4094, ' ') + "2", "\n"} << QList<QByteArray>{"ok k 2"};
        // 4000 + 97 is one byte over the limit. The rest of the line is dropped up to its newline,
        // after which "k 3" is handled normally.
        QTest::newRow("4097 bytes over three pieces, then a good line")
            << QList<QByteArray>{QByteArray(4000, 'x'), QByteArray(97, 'x'), "\nk 3\n"}
            << QList<QByteArray>{tooLong, "ok k 3"};
        QTest::newRow("a megabyte, then a good line in the same piece")
            << QList<QByteArray>{QByteArray(1 << 20, '\0') + "\nk 4\n"} << QList<QByteArray>{tooLong, "ok k 4"};
        // An unfinished line is held back without an answer, because more of it may still come.
        QTest::newRow("no newline yet") << QList<QByteArray>{"k 5"} << QList<QByteArray>{};
    }
    void linesFromPieces() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, answers);
        Controlled board;
        // One channel serves all pieces of a row, since it has to remember the unfinished line
        // from one feed() to the next.
        ControlChannel channel;
        QList<QByteArray> got;
        for (const QByteArray& piece : pieces)
            for (const std::string& answer :
                 channel.feed(std::string_view(piece.constData(), std::size_t(piece.size())),
                              [&board](std::string_view line) { return board.run(line); }))
                got << QByteArray::fromStdString(answer);
        // Compares number, order and text of the answers over all pieces together; which piece
        // produced an answer is not checked.
        QCOMPARE(got, answers);
    }
};

// Supplies a main() with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSimControl)
#include "test_sim_control.moc"
