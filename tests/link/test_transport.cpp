// The transport's waits, time-outs and reply tests, against a scripted line.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "link/linktransport.h"
#include "scriptedlink.h"

#include <QElapsedTimer>
#include <QtTest>

#include <sys/resource.h>
#include <thread>

using namespace es1wr;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies what the transport holds after its last exchange, however many bytes came, so a short
// reply can be compared as well as a full one.
Bytes reply(const LinkTransport& t) {
    const auto r = t.reply(static_cast<size_t>(t.replyCount()));
    return Bytes(r.begin(), r.end());
}

LinkSettings masterSlave(int mode = 1, int address = 128) {
    LinkSettings s;
    s.mode = static_cast<LinkSettings::Mode>(mode);
    s.slaveAddress = address;
    return s;
}

// Times the calling thread gave up its CPU to wait.
long threadWaits() {
    // RUSAGE_THREAD leaves out other threads, and ru_nvcsw counts voluntary switches only, so
    // being preempted on a busy machine does not add to the result.
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// User plus system time of the whole process, so a spin in any thread would show; 1 s and 250000
// µs give 1.25.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A line whose read takes longer than the whole time-out before it hands over the byte.
class SlowLink : public ScriptedLink {
public:
    // The 80 ms exceed the 50 ms a one-byte reply is given, so the time-out has passed by the time
    // the byte is in hand.
    int32_t LinkGetByte() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return ScriptedLink::LinkGetByte();
    }
};

} // namespace

// Each test builds its own link and transport, so no waiting bytes, counters or settings carry
// over from one to the next.
class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void pointToPointReplies_data();
    void pointToPointReplies();
    void lateReplyIsLeftForLaterReads();
    void allBytesInCountsEvenAfterTheDelay();
    void waitsBlockWithoutSpinning();
    void aReplyOnTheWireWakesTheThreadTwice_data();
    void aReplyOnTheWireWakesTheThreadTwice();
    void masterSlaveAcknowledgement_data();
    void masterSlaveAcknowledgement();

    void flushRx();
    void oneWayReadsNothing();
};

void TestTransport::pointToPointReplies_data() {
    QTest::addColumn<Bytes>("sent");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Bytes>("kept");
    QTest::addColumn<int>("leftOnLine");
    QTest::newRow("exact") << Bytes{1, 2} << 2 << true << Bytes{1, 2} << 0;
    QTest::newRow("nothing") << Bytes{} << 1 << false << Bytes{} << 0;
    // A query that times out fails but still keeps the bytes that did arrive.
    QTest::newRow("short") << Bytes{7} << 2 << false << Bytes{7} << 0;
    // The query stops at the count it wants: 3 and 4 stay on the line and are not part of the
    // reply.
    QTest::newRow("longer than wanted") << Bytes{1, 2, 3, 4} << 2 << true << Bytes{1, 2} << 2;
}

void TestTransport::pointToPointReplies() {
    QFETCH(Bytes, sent);
    QFETCH(int, wanted);
    QFETCH(bool, ok);
    QFETCH(Bytes, kept);
    QFETCH(int, leftOnLine);
    ScriptedLink link;
    LinkTransport transport(link);
    link.reply(sent);
    const uint8_t request[] = {'V'};
    // Must come before the two checks below, which look at what this query kept and what it left.
    QCOMPARE(transport.query(request, wanted), ok);
    QCOMPARE(reply(transport), kept);
    QCOMPARE(int(link.waitingBytes()), leftOnLine);
}

void TestTransport::lateReplyIsLeftForLaterReads() {
    ScriptedLink link;
    LinkTransport transport(link);
    link.reply({1}, 120); // after the 50 ms of a one-byte reply
    const uint8_t request[] = {'K'};
    QVERIFY(!transport.query(request, 1));
    QCOMPARE(transport.replyCount(), 0);
    // The failed query used up about 50 ms, so with these 100 the 120 ms of the late byte are
    // over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the late byte lands meanwhile
    QCOMPARE(int(link.waitingBytes()), 1);
    // The next query drops it and whatever else waits (noise, a reply's surplus), so its own reply lines up.
    link.feed({7, 7, 7});
    link.reply({1});
    QVERIFY(transport.query(request, 1));
    QCOMPARE(reply(transport), Bytes{1});
}

void TestTransport::allBytesInCountsEvenAfterTheDelay() {
    SlowLink link;
    LinkTransport transport(link);
    link.reply({0x2A});
    const uint8_t request[] = {'K'};
    // Succeeds only if the transport counts the bytes it has before it looks at the clock; testing
    // the time first would turn a complete reply into a failure.
    QVERIFY(transport.query(request, 1));
    QCOMPARE(reply(transport), Bytes{0x2A});
}

void TestTransport::waitsBlockWithoutSpinning() {
    ScriptedLink link;
    LinkTransport transport(link);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const uint8_t request[] = {'!', 'R', 0};
    // 18 wanted bytes at 50 ms each make the 900 ms.
    QVERIFY(!transport.query(request, 18)); // 900 ms with nothing arriving
    QVERIFY(clock.elapsed() >= 900);        // never shorter than the time-out
    QVERIFY2(cpuSeconds() - cpuBefore < 0.2, "a wait must block, not spin");
    // Few calls on the link show that the wait is left to the link and not made of many short
    // polls; the bound is loose, as the exact number does not matter.
    QVERIFY(link.getByteCalls < 50);
    QVERIFY(link.waits < 50);
}

// A reply that comes at the line's pace costs the line's thread two wake-ups: its first byte, and its end.
void TestTransport::aReplyOnTheWireWakesTheThreadTwice_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("length");
    QTest::newRow("scratchpad, 19200") << 19200 << 17;
    QTest::newRow("scratchpad, 38400") << 38400 << 17;
    QTest::newRow("release, 1200") << 1200 << 2;
    QTest::newRow("ROM code, 2400") << 2400 << 15;
}

void TestTransport::aReplyOnTheWireWakesTheThreadTwice() {
    QFETCH(int, baud);
    QFETCH(int, length);
    ScriptedLink link;
    LinkTransport transport(link);
    LinkSettings s;
    // Baud counts from 1 in the order of kBaudRates, so the first rate there gives 1. A rate
    // missing from the table would give one past its last value, so the rows must use listed
    // rates.
    s.baud =
        static_cast<LinkSettings::Baud>(1 + std::find(kBaudRates.begin(), kBaudRates.end(), baud) - kBaudRates.begin());
    transport.setSettings(s);
    Bytes sent(static_cast<size_t>(length));
    // Counting up from 1 makes every byte of a row different, so a lost or swapped one shows in
    // the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i + 1);
    link.reply(sent, 5, characterTime(s));
    const uint8_t request[] = {'!', 'R', 0};
    // Read right before the query and again right after it, so that neither the set-up nor the
    // checks add to the count.
    const long before = threadWaits();
    QVERIFY(transport.query(request, length));
    const long waits = threadWaits() - before;
    QCOMPARE(reply(transport), sent);
    // An upper limit only: fewer waits pass too, for instance when the thread runs late and finds
    // bytes already there.
    QVERIFY2(waits <= 2, qPrintable(QStringLiteral("%1 wake-ups").arg(waits)));
}

void TestTransport::masterSlaveAcknowledgement_data() {
    QTest::addColumn<Bytes>("first");
    QTest::addColumn<Bytes>("second");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("exchanges");
    QTest::newRow("acknowledged, full reply") << Bytes{6} << Bytes{3, 1} << true << 2;
    QTest::newRow("acknowledged, short reply") << Bytes{6} << Bytes{3} << false << 2;
    // The second reply is scripted here as well, so a transport that polled regardless would show
    // up as a second exchange.
    QTest::newRow("no acknowledgement") << Bytes{} << Bytes{3, 1} << false << 1;
    QTest::newRow("wrong acknowledgement") << Bytes{0x15} << Bytes{3, 1} << false << 1;
}

void TestTransport::masterSlaveAcknowledgement() {
    QFETCH(Bytes, first);
    QFETCH(Bytes, second);
    QFETCH(bool, ok);
    QFETCH(int, exchanges);
    ScriptedLink link;
    LinkTransport transport(link);
    transport.setSettings(masterSlave());
    link.reply(first);
    link.reply(second);
    const uint8_t request[] = {'V'};
    // The request wants the acknowledgement; only an acknowledged one is polled for its reply (the 10 ms between
    // them are the scheduler's).
    QCOMPARE(transport.request(request) && transport.poll(2), ok);
    QCOMPARE(int(link.exchanges.size()), exchanges);
    if (ok)
        QCOMPARE(reply(transport), second);
}

void TestTransport::flushRx() {
    {
        ScriptedLink link;
        LinkTransport transport(link);
        link.feed({1, 2, 3, 4, 5});
        transport.flushRx();
        // One flush takes at most two bytes, so 5 waiting become 3, then 1, then 0.
        QCOMPARE(link.getByteCalls, 2);
        QCOMPARE(int(link.waitingBytes()), 3);
        transport.flushRx();
        transport.flushRx();
        QCOMPARE(int(link.waitingBytes()), 0);
        // Three flushes at two reads each: the last one gets the fifth byte and then finds the
        // line empty.
        QCOMPARE(link.getByteCalls, 6); // and nothing more when nothing is left
    }
    {
        ScriptedLink link;
        LinkTransport transport(link);
        // With a slave address the flush is a single exchange that sends no request and wants no
        // bytes, and the byte-wise read is not used.
        transport.setSettings(masterSlave(2, 131));
        transport.flushRx();
        QCOMPARE(link.exchanges.size(), size_t(1));
        QCOMPARE(link.exchanges[0].slave, 131);
        QCOMPARE(link.exchanges[0].wanted, 0);
        QVERIFY(link.exchanges[0].request.empty());
        QCOMPARE(link.getByteCalls, 0);
    }
}

void TestTransport::oneWayReadsNothing() {
    ScriptedLink link;
    LinkTransport transport(link);
    // A byte already waiting must still be there afterwards: a one-way command neither reads a
    // reply nor clears the line.
    link.feed({9});
    const uint8_t request[] = {0x21, 0x57, 0x00, 0x01, 0x04, 0x04};
    transport.oneWay(request);
    QCOMPARE(link.getByteCalls, 0);
    QCOMPARE(int(link.waitingBytes()), 1);
}

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
