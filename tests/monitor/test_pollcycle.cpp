// The poll cycle against a scripted board: the commands it sends and what the window shows after them.
#include "crc8.h"
#include "pollcycle.h"
#include "scriptedlink.h"
#include "viewfixture.h"

#include <QtTest>

#include <functional>
#include <map>
#include <optional>

using Bytes = std::vector<uint8_t>;

namespace {

// Splits each byte into two, low half first, as the scripted replies carry them: 0xD9 becomes
// 0x09, 0x0D. A ROM code of 8 bytes so takes 16, and a scratchpad of 9 takes 18.
Bytes nibbles(const Bytes& data) {
    Bytes n;
    for (uint8_t b : data) {
        n.push_back(b & 0x0F);
        n.push_back(b >> 4);
    }
    return n;
}

// Builds the nine scratchpad bytes a sensor would send: the reading with its low byte first, TH,
// TL, four fixed bytes and the CRC over those eight. raw counts half degrees: 0x31 is 49, shown as
// 24.5, and -0x6E is -110, sent as 0x92 0xFF and shown as -55.0.
Bytes scratchpad(int16_t raw, int8_t th, int8_t tl) {
    Bytes s{uint8_t(raw & 0xFF), uint8_t(uint16_t(raw) >> 8), uint8_t(th), uint8_t(tl), 0xFF, 0xFF, 0x0C, 0x10};
    s.push_back(Crc8::of(s.data(), 8));
    return s;
}

// The eighth byte is the CRC of the first seven, so a changed byte makes the code fail its check.
const Bytes kRom0{0x10, 0x4C, 0x4D, 0x55, 0x00, 0x08, 0x00, 0xD9};
const Bytes kRom1{0x10, 0xA2, 0x3B, 0x52, 0x01, 0x08, 0x00, 0x3F};

// A short name for each request, so a cycle reads as "K V L0 S0 R0 A0 M0 C0 ...".
QString nameOf(const Bytes& r) {
    if (r == Bytes{'K'} || r == Bytes{'V'})
        return QString(QChar(r[0]));
    // Anything unknown becomes "?", which has no entry in Board::reply: the request gets no answer
    // and shows up as a mismatch in the command list.
    if (r.size() < 3 || r[0] != '!')
        return "?";
    // The channel is a plain number in the request, not an ASCII digit.
    const QString ch = QString::number(r[2]);
    if (r[1] != 'W')
        return QString(QChar(r[1])) + ch;
    // W carries its data in halves, low one first, the reverse of nibbles(): 0x0E and 0x0B give
    // 0xBE. The shift binds tighter than the |, so no brackets are needed.
    const int function = r[4] | r[5] << 4;
    switch (function) {
    case 0xBE:
        return "R" + ch;
    case 0x48:
        return "P" + ch;
    case 0x44:
        return "C" + ch;
    case 0x4E:
        // TH and TL are part of the name, so a row also checks the values written: 75 and -10 read
        // as th=4b,tl=f6.
        return QString::asprintf("W%d(th=%02x,tl=%02x)", r[2], r[6] | r[7] << 4, r[8] | r[9] << 4);
    }
    return "?";
}

// The replies of a board with two sensors; a scenario changes what it needs.
struct Board {
    // Keyed by the names from nameOf(). A missing name and a stored nullopt both mean silence; the
    // one-way C, W and P have no entry.
    std::map<QString, std::optional<Bytes>> reply{
        {"K", Bytes{1}},
        {"V", Bytes{3, 1}},
        {"L0", nibbles(kRom0)},
        {"L1", nibbles(kRom1)},
        {"S0", Bytes{1}},
        {"S1", Bytes{1}},
        {"R0", nibbles(scratchpad(0x31, 75, -10))},
        {"R1", nibbles(scratchpad(-0x6E, 20, 5))},
        {"A0", Bytes{0}},
        {"A1", Bytes{0}},
        {"M0", Bytes{1}},
        {"M1", Bytes{1}},
    };

    // The handler looks the reply up at each request, so a test may change the map between cycles.
    // It holds this, so the Board must live as long as the link is asked.
    void attach(ScriptedLink& link) {
        link.respond([this](const Bytes& request) -> std::optional<Bytes> {
            const auto it = reply.find(nameOf(request));
            return it == reply.end() ? std::nullopt : it->second;
        });
    }
};

// Lists the plain requests first and then the exchanges, not in order of time. That gives the true
// order only while a test uses one of the two kinds.
QString sent(const ScriptedLink& link) {
    QStringList names;
    for (const Bytes& r : link.requests)
        names << nameOf(r);
    // An exchange with an empty request carries the slave address alone and is no command, so it
    // is left out.
    for (const auto& e : link.exchanges)
        if (!e.request.empty())
            names << nameOf(e.request);
    return names.join(' ');
}

// What a panel shows, in one line.
QString panelState(const SensorPanel& p) {
    // The enabled ROM label tells a present sensor from an absent one. Only the absent form
    // reports the read-only state, so for a present sensor that goes unchecked.
    if (!p.RomCdLb->isEnabled())
        return QString("absent rom='%1' th='%2' btn=%3/%4 ro=%5")
            .arg(p.RomCdWn->text(), p.THWn->text())
            .arg(p.TSetBtn->isEnabled())
            .arg(Tag(p.TSetBtn))
            .arg(p.THWn->isReadOnly());
    return QString("rom='%1' t='%2' alarm=%3 th='%4' tl='%5' btn=%6/%7")
        .arg(p.RomCdWn->text(), p.TempWn->text())
        .arg(Tag(p.AlmImg))
        .arg(p.THWn->text(), p.TLWn->text())
        .arg(p.TSetBtn->isEnabled())
        .arg(Tag(p.TSetBtn));
}

// The ROM code is shown in decimal from its last byte to its first: 0xD9 is 217 and 0x10 is 16. TH
// and TL taken from the sensor are padded to eight characters, which tells them from text typed by
// the user.
const QString kShown0 = "rom=' 217   0   8   0  85  77  76  16' t='24.5' alarm=0 th='      75' tl='     -10' btn=1/0";
const QString kShown1 = "rom='  63   0   8   1  82  59 162  16' t='-55.0' alarm=0 th='      20' tl='       5' btn=1/0";
const QString kAll = "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 M1 C1";

using Setup = std::function<void(Board&, MonitorView&)>;

} // namespace

// Lets the test table carry a std::function as a column. The macro must stand at global scope,
// hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Setup)

class TestPollCycle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest pairs this with cycle() by the _data suffix and runs cycle() once for each row.
    void cycle_data();
    void cycle();
    void masterSlaveCycleAndSlaveAddress();
    void settingsTakeEffectAtTheNextCycle();
    void editsKeepTheUsersTextWhileReadingsGoOn();
    void timerIsArmedAgainAfterEachCycle();
};

// scratchpad() takes its last byte from Crc8, so a wrong CRC could go unseen in replies built with
// it. Fixed values pin it down first; if this fails, QtTest runs none of the other tests.
void TestPollCycle::initTestCase() {
    const uint8_t an27[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    QCOMPARE(Crc8::of(an27, 7), uint8_t(0xA2));
    QCOMPARE(Crc8::of(kRom0.data(), 7), uint8_t(0xD9));
}

void TestPollCycle::cycle_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("release"); // FwrLb, then whether FwTitLb is enabled
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<QString>("panel1");

    const Setup none = [](Board&, MonitorView&) {};
    const QString absent = "absent rom='' th='' btn=0/0 ro=1";
    // Returns a setup that puts a channel in the state of a write waiting to go out: button tag 2,
    // button disabled, the texts typed in. A row ending in btn=1/0 thus shows that the cycle dealt
    // with the write and released the button.
    const auto pending = [](int ch, const char* th, const char* tl) {
        return [=](Board&, MonitorView& v) {
            SetTag(v.panel[ch].TSetBtn, 2);
            v.panel[ch].TSetBtn->setEnabled(false);
            v.panel[ch].THWn->setText(th);
            v.panel[ch].TLWn->setText(tl);
        };
    };
    // The panels as an earlier cycle left them, to see which ones a failed read leaves alone.
    const QString old = "rom='old' t='old' alarm=2 th='' tl='' btn=1/0";

    // The release reply has the digit after the point first: 3, 1 reads as 1.3.
    QTest::newRow("board and sensors answer") << none << kAll << "1.3 on" << kShown0 << kShown1;
    QTest::newRow("silent board") << Setup([](Board& b, MonitorView&) { b.reply["K"] = std::nullopt; }) << "K"
                                  << " off" << absent << absent;
    // Only the answer 1 counts as a board. 0 and 2 end the cycle after K just as silence does,
    // with the release cleared and both panels absent.
    QTest::newRow("K answers 0") << Setup([](Board& b, MonitorView&) { b.reply["K"] = Bytes{0}; }) << "K"
                                 << " off" << absent << absent;
    QTest::newRow("K answers 2") << Setup([](Board& b, MonitorView&) { b.reply["K"] = Bytes{2}; }) << "K"
                                 << " off" << absent << absent;
    QTest::newRow("silent board drops a pending write") << Setup([&](Board& b, MonitorView& v) {
        pending(0, "75", "-10")(b, v);
        b.reply["K"] = std::nullopt;
    }) << "K"
                                                        << " off" << absent << absent;
    // The 9.9 that cycle() puts in beforehand stays, and the rest of the cycle goes on as usual.
    QTest::newRow("release read fails") << Setup([](Board& b, MonitorView&) { b.reply["V"] = std::nullopt; }) << kAll
                                        << "9.9 on" << kShown0 << kShown1;
    // 10 is shown as the character ten places after '0', which is ':'.
    QTest::newRow("release digit 10") << Setup([](Board& b, MonitorView&) {
        b.reply["V"] = Bytes{10, 2};
    }) << kAll << "2.: on" << kShown0 << kShown1;
    // A ROM code of all zeros means no sensor: nothing more is sent on that line, and the other
    // line is still polled.
    QTest::newRow("empty line 0 drops its pending write") << Setup([&](Board& b, MonitorView& v) {
        b.reply["L0"] = Bytes(16, 0);
        pending(0, "75", "-10")(b, v);
    }) << "K V L0 L1 S1 R1 A1 M1 C1"
                                                          << "1.3 on" << absent << kShown1;
    // Present (so it is matched and converted), but its CRC fails: a failed read, not a reading.
    QTest::newRow("only ROM byte 7 set") << Setup([](Board& b, MonitorView&) {
        // One byte other than zero is enough to count as present, but the CRC of seven zero bytes
        // is 0, not 1. S0, R0 and A0 are skipped while M0 and C0 still go out.
        b.reply["L0"] = nibbles({0, 0, 0, 0, 0, 0, 0, 1});
    }) << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1"
                                         << "1.3 on" << old << kShown1;
    QTest::newRow("ROM code spoilt on the line") << Setup([](Board& b, MonitorView&) {
        Bytes rom = kRom1;
        // 0x52 becomes 0x42, while the CRC byte stays 0x3F.
        rom[3] ^= 0x10;
        b.reply["L1"] = nibbles(rom);
    }) << "K V L0 S0 R0 A0 M0 C0 L1 M1 C1"
                                                 << "1.3 on" << kShown0 << old;
    // The short reply leaves bytes of the release reply behind: they decide "present" and go to MatchRom.
    QTest::newRow("ROM read fails, leftovers not zero") << Setup([](Board& b, MonitorView&) {
        b.reply["L0"] = Bytes{0x0A, 0x01};
    }) << "K V L0 M0 C0 L1 S1 R1 A1 M1 C1"
                                                        << "1.3 on" << old << kShown1;
    // Without S1 there is no point in reading, so R1 and A1 drop out; the conversion is still
    // started for the next cycle.
    QTest::newRow("skip ROM fails") << Setup([](Board& b, MonitorView&) { b.reply["S1"] = std::nullopt; })
                                    << "K V L0 S0 R0 A0 M0 C0 L1 S1 M1 C1"
                                    << "1.3 on" << kShown0 << old;
    // The write depends on the ROM code, not on the scratchpad read. It selects the sensor anew
    // before each of W1 and P1, and the old reading stays beside the user's texts.
    QTest::newRow("scratchpad read fails, write still goes out")
        << Setup([&](Board& b, MonitorView& v) {
               b.reply["R1"] = std::nullopt;
               pending(1, "75", "-10")(b, v);
           })
        << "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 S1 W1(th=4b,tl=f6) S1 P1 M1 C1"
        << "1.3 on" << kShown0 << "rom='old' t='old' alarm=2 th='75' tl='-10' btn=1/0";
    QTest::newRow("scratchpad spoilt on the line") << Setup([](Board& b, MonitorView&) {
        Bytes s = scratchpad(0x31, 75, -10);
        // 0x31 becomes 0x35, which would read as 26.5. The CRC no longer matches, so the value is
        // not shown and the alarm is not asked for.
        s[0] ^= 0x04;
        b.reply["R0"] = nibbles(s);
    }) << "K V L0 S0 R0 M0 C0 L1 S1 R1 A1 M1 C1"
                                                   << "1.3 on" << old << kShown1;
    // The scratchpad was read well, yet the panel keeps its old temperature too: a reading is
    // shown whole or not at all.
    QTest::newRow("alarm read fails") << Setup([](Board& b, MonitorView&) { b.reply["A0"] = std::nullopt; }) << kAll
                                      << "1.3 on" << old << kShown1;
    QTest::newRow("alarm 1") << Setup([](Board& b, MonitorView&) { b.reply["A1"] = Bytes{1}; }) << kAll << "1.3 on"
                             << kShown0 << QString(kShown1).replace("alarm=0", "alarm=1");
    QTest::newRow("alarm 2 is no alarm") << Setup([](Board& b, MonitorView&) { b.reply["A1"] = Bytes{2}; }) << kAll
                                         << "1.3 on" << kShown0 << kShown1;
    // The scratchpad is read before the write, so it still holds 20 and 5. The panel must keep the
    // typed 75 and -10, unpadded, and not fall back to those.
    QTest::newRow("pending write") << Setup(pending(1, "75", "-10"))
                                   << "K V L0 S0 R0 A0 M0 C0 L1 S1 R1 A1 S1 W1(th=4b,tl=f6) S1 P1 M1 C1"
                                   << "1.3 on" << kShown0
                                   << "rom='  63   0   8   1  82  59 162  16' t='-55.0' alarm=0 th='75' "
                                      "tl='-10' btn=1/0";
    // The two ends of a signed byte: $7F is 127, and -128 goes out as 80.
    QTest::newRow("pending write in hex")
        << Setup(pending(0, "$7F", "-128")) << "K V L0 S0 R0 A0 S0 W0(th=7f,tl=80) S0 P0 M0 C0 L1 S1 R1 A1 M1 C1"
        << "1.3 on"
        << "rom=' 217   0   8   0  85  77  76  16' t='24.5' alarm=0 th='$7F' "
           "tl='-128' btn=1/0"
        << kShown1;
    // Text that cannot be written sends no W or P at all. The button is released and the text
    // stays for the user to correct.
    QTest::newRow("pending write, text not a number") << Setup(pending(1, "abc", "5")) << kAll << "1.3 on" << kShown0
                                                      << "rom='  63   0   8   1  82  59 162  16' t='-55.0' alarm=0 "
                                                         "th='abc' tl='5' btn=1/0";
    // One bad field holds back both, since TH and TL go out in a single W.
    QTest::newRow("pending write, empty text") << Setup(pending(1, "75", "")) << kAll << "1.3 on" << kShown0
                                               << "rom='  63   0   8   1  82  59 162  16' t='-55.0' alarm=0 th='75' "
                                                  "tl='' btn=1/0";
    // A signed byte ends at 127; cut down to one, 200 would arrive as -56.
    QTest::newRow("pending write, 200 does not fit a byte")
        << Setup(pending(1, "200", "5")) << kAll << "1.3 on" << kShown0
        << "rom='  63   0   8   1  82  59 162  16' t='-55.0' alarm=0 th='200' tl='5' btn=1/0";
}

void TestPollCycle::cycle() {
    QFETCH(Setup, setup);
    QFETCH(QString, commands);
    QFETCH(QString, release);
    QFETCH(QString, panel0);
    QFETCH(QString, panel1);

    ViewFixture f;
    MonitorView& v = f.view;
    // Marks the window with values no reply produces, so that what a failed read leaves alone can
    // be told from what the cycle wrote.
    v.FwrLb->setText("9.9");
    for (SensorPanel& p : v.panel) {
        p.RomCdLb->setEnabled(true);
        p.RomCdWn->setText("old");
        p.TempWn->setText("old");
        p.TSetBtn->setEnabled(true);
    }
    ScriptedLink link;
    Board board;
    board.attach(link);
    // Runs after the defaults for board and window, so that a row can override either, and before
    // the cycle sees them.
    setup(board, v);
    LinkSettings settings;
    PollCycle cycle(link, settings, v);
    cycle.CommTmrTimer();
    link.LinkGetByte(); // ends the run of the last one-way command

    QCOMPARE(sent(link), commands);
    QCOMPARE(v.FwrLb->text() + (v.FwTitLb->isEnabled() ? " on" : " off"), release);
    QCOMPARE(panelState(v.panel[0]), panel0);
    QCOMPARE(panelState(v.panel[1]), panel1);
    // Settings that have not changed must not re-open the link.
    QVERIFY(link.opens.empty());
}

void TestPollCycle::masterSlaveCycleAndSlaveAddress() {
    // The first and last entries of the address list, giving slaves 128 and 255.
    for (int index : {0, 127}) {
        ViewFixture f;
        ScriptedLink link;
        Board board;
        board.attach(link);
        LinkSettings settings;
        settings.SelMode = 1;
        f.view.NameSel->setCurrentIndex(index);
        PollCycle cycle(link, settings, f.view);
        cycle.CommTmrTimer();
        // Port, baud and mode, in that order. The changed mode alone brings the one re-open.
        QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{1, 5, 1}}));
        QCOMPARE(sent(link), kAll);
        QCOMPARE(link.exchanges.front().request, Bytes{}); // FlushRx: the address alone
        for (const auto& e : link.exchanges)
            QCOMPARE(e.slave, 128 + index);
        QCOMPARE(panelState(f.view.panel[0]), kShown0);
        QCOMPARE(panelState(f.view.panel[1]), kShown1);
        QCOMPARE(f.view.FwrLb->text(), QString("1.3"));
    }
}

void TestPollCycle::settingsTakeEffectAtTheNextCycle() {
    ViewFixture f;
    ScriptedLink link;
    Board board;
    board.reply["K"] = std::nullopt; // the cycle waits 50 ms for K
    board.attach(link);
    LinkSettings settings;
    PollCycle cycle(link, settings, f.view);

    // Chosen while the cycle waits: this cycle stays on the old port, the next opens the new one first.
    QTimer::singleShot(10, [&] { settings.SelPort = 2; });
    // The cycle lets events run while it waits, so the 10 ms shot fires inside this call.
    cycle.CommTmrTimer();
    QVERIFY(link.opens.empty());
    const size_t readsBefore = link.getByteCalls;
    cycle.CommTmrTimer();
    QCOMPARE(link.opens, (std::vector<std::vector<int32_t>>{{2, 5, 0}}));
    // The cycle that re-opens the link goes on to poll in the same call.
    QVERIFY(link.getByteCalls > readsBefore);

    // Changed and changed back between two cycles: the link is left alone.
    settings.SelBaud = 6;
    // The settings are compared with those last opened, not tracked change by change, so a round
    // trip counts as no change.
    settings.SelBaud = 5;
    cycle.CommTmrTimer();
    QCOMPARE(link.opens.size(), size_t(1));

    // Second, then third mode before a poll: one re-open, with mode 2.
    settings.SelMode = 1;
    settings.SelMode = 2;
    cycle.CommTmrTimer();
    QCOMPARE(link.opens.back(), (std::vector<int32_t>{2, 5, 2}));
    QCOMPARE(link.opens.size(), size_t(2));
}

void TestPollCycle::editsKeepTheUsersTextWhileReadingsGoOn() {
    ViewFixture f;
    ScriptedLink link;
    Board board;
    board.attach(link);
    LinkSettings settings;
    PollCycle cycle(link, settings, f.view);
    cycle.CommTmrTimer();
    const SensorPanel& p = f.view.panel[0];
    QCOMPARE(Tag(p.AlmImg), 0);
    QVERIFY(!p.AlmImg->pixmap().isNull());

    // Tag 1 marks an edit under way, unlike tag 2 for a write waiting.
    SetTag(p.TSetBtn, 1); // the user is typing
    p.THWn->setText("9");
    board.reply["R0"] = nibbles(scratchpad(0x32, 75, -10));
    board.reply["A0"] = Bytes{1};
    cycle.CommTmrTimer();
    // 0x32 is 50 half degrees. Temperature and alarm follow the sensor during an edit, while TH
    // keeps the typed 9 where the sensor reports 75.
    QCOMPARE(p.TempWn->text(), QString("25.0"));
    QCOMPARE(Tag(p.AlmImg), 1);
    QCOMPARE(p.THWn->text(), QString("9"));

    // The sensor goes away while being edited: the edit is abandoned.
    board.reply["L0"] = Bytes(16, 0);
    cycle.CommTmrTimer();
    QCOMPARE(panelState(p), QString("absent rom='' th='' btn=0/0 ro=1"));
    // In a button's text, && stands for one visible ampersand.
    QCOMPARE(p.TSetBtn->text(), QString("Change TH && TL"));
    QVERIFY(p.AlmImg->pixmap().isNull());
    QCOMPARE(Tag(p.AlmImg), 2);
}

void TestPollCycle::timerIsArmedAgainAfterEachCycle() {
    ViewFixture f;
    ScriptedLink link;
    Board board;
    board.reply["K"] = std::nullopt;
    board.attach(link);
    LinkSettings settings;
    PollCycle cycle(link, settings, f.view);
    // Starts as true so that the test fails if the shot never fires during the cycle.
    bool activeDuringCycle = true;
    // The silent K keeps the cycle waiting well past 5 ms. Checking running() too makes sure that
    // the timer is seen stopped inside a cycle and not just outside one.
    QTimer::singleShot(5, [&] { activeDuringCycle = f.commTmr.isActive() || !cycle.running(); });
    f.commTmr.start();
    cycle.CommTmrTimer();
    QVERIFY(!activeDuringCycle);
    // The timer is armed again only when the cycle is done, so a slow cycle cannot be entered a
    // second time by its own timer.
    QVERIFY(f.commTmr.isActive());
    QCOMPARE(f.commTmr.interval(), 100);
}

QTEST_MAIN(TestPollCycle)
#include "test_pollcycle.moc"
