// es1wr-cli watch serving /metrics from a bus of virtual boards: promtool accepts the text, a real Prometheus
// scrapes it and answers a query for the temperature; the listener stays on this machine unless told otherwise,
// and holds under abuse (huge headers, bodies, slow clients, more connections than it takes).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "exportrun.h"
#include "mqttbroker.h"
#include "simprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;
// The server's limits, as es1wr-cli(1) gives them: connections from one address, and the time for a request.
constexpr unsigned kPerAddress = 16;
constexpr int kRequestSeconds = 10;

struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

Reply get(const QUrl& url) {
    QNetworkAccessManager manager;
    QNetworkReply* r = manager.get(QNetworkRequest(url));
    QSignalSpy done(r, &QNetworkReply::finished);
    if (!done.wait(10000))
        return {};
    Reply reply{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                r->header(QNetworkRequest::ContentTypeHeader).toByteArray(), r->readAll()};
    r->deleteLater();
    return reply;
}

// The port watch says it serves its page on (--web), from its stderr.
quint16 pagePort(WatchProcess& watch) {
    static const QRegularExpression kLine(QStringLiteral("page on http://127.0.0.1:(\\d+)/"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs && watch.running()) {
        const auto m = kLine.match(watch.err());
        if (m.hasMatch())
            return static_cast<quint16>(m.captured(1).toUInt());
        QTest::qWait(50);
    }
    return 0;
}

// The port watch says it serves /metrics on, from its stderr.
quint16 metricsPort(WatchProcess& watch, const QString& host) {
    static const QRegularExpression kLine(QStringLiteral("metrics on http://([^/]+):(\\d+)/metrics"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs && watch.running()) {
        const auto m = kLine.match(watch.err());
        if (m.hasMatch())
            return m.captured(1) == host ? static_cast<quint16>(m.captured(2).toUInt()) : 0;
        QTest::qWait(50);
    }
    return 0;
}

bool connects(const QString& host, quint16 port) {
    QTcpSocket s;
    s.connectToHost(host, port);
    return s.waitForConnected(2000);
}

// Raw sockets from a loopback address of one's choice: the server's per-address limit tells them apart.
int connectFrom(const QByteArray& source, quint16 port, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.constData(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    if (waitMs == 0)
        return fd;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&p, 1, waitMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes, int waitMs = 5000) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN)
            return false;
        done += std::max<ssize_t>(n, 0);
    }
    return true;
}

// What came back on a connection: the status of the first response (0: none), its head and body, and whether
// the server closed the connection (or reset it).
struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false;
};

// Reads what arrives for up to waitMs, until the first response is whole (its body by Content-Length; none for
// HEAD), and then, when waitForClose, until the server closes the connection.
HttpReply readReply(int fd, int waitMs, bool head = false, bool waitForClose = false) {
    HttpReply r;
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    qsizetype whole = -1; // length of head and body, once known
    while (clock.elapsed() < waitMs) {
        if (whole >= 0 && in.size() >= whole && !waitForClose)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, std::min<qint64>(100, waitMs - clock.elapsed())))) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            r.closed = true;
            break;
        }
        if (n > 0)
            in.append(buffer, n);
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (whole < 0 && end >= 0) {
            r.head = in.left(end + 2);
            r.status = r.head.mid(9, 3).toInt();
            static const QRegularExpression kLength(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)\r\n"));
            const auto m = kLength.match(QString::fromLatin1(r.head));
            whole = end + 4 + (head || !m.hasMatch() ? 0 : m.captured(1).toLongLong());
        }
    }
    if (whole >= 0)
        r.body = in.mid(r.head.size() + 2, whole - r.head.size() - 2);
    return r;
}

// Sends request, then piece() again and again (each after pauseMs) until the server answers or closes, up to
// maxBytes in all: the bytes sent, and whether the server refused before the end.
struct Flood {
    qint64 sent = 0;
    bool refused = false;
    HttpReply reply;
};
Flood flood(int fd, const QByteArray& request, const std::function<QByteArray()>& piece, qint64 maxBytes, int pauseMs) {
    Flood f;
    if (!sendAll(fd, request)) {
        f.refused = true;
        return f;
    }
    f.sent = request.size();
    QByteArray pending;
    while (f.sent < maxBytes) {
        if (pending.isEmpty())
            pending = piece();
        pollfd p{fd, static_cast<short>(POLLIN | POLLOUT), 0};
        if (::poll(&p, 1, 5000) != 1)
            break; // neither taken nor answered for 5 s: the server holds it, which is no refusal
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            f.refused = true;
            break;
        }
        const ssize_t n = ::send(fd, pending.constData(), static_cast<size_t>(pending.size()), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) {
            f.refused = true;
            break;
        }
        if (n > 0) {
            f.sent += n;
            pending.remove(0, n);
        }
        if (pauseMs > 0 && pending.isEmpty())
            QTest::qWait(pauseMs);
    }
    f.reply = readReply(fd, 3000, false, true);
    return f;
}

// A scrape as a plain client makes it, from 127.0.0.1: the response and how long it took.
struct Scrape {
    bool ok = false;
    double ms = 0;
};
Scrape scrape(quint16 port, QByteArray* body = nullptr) {
    QElapsedTimer clock;
    clock.start();
    const int fd = connectFrom("127.0.0.1", port, 5000);
    if (fd < 0)
        return {};
    HttpReply r;
    if (sendAll(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        r = readReply(fd, 5000);
    ::close(fd);
    if (body)
        *body = r.body;
    return {r.status == 200 && r.body.contains("es1wr_build_info"), static_cast<double>(clock.nsecsElapsed()) / 1e6};
}

// Scrapes every 200 ms on a thread of its own until stopped.
class Scraper {
public:
    explicit Scraper(quint16 port)
        : m_thread([this, port] {
              while (!m_stop) {
                  const Scrape s = scrape(port);
                  std::lock_guard lock(m_mutex);
                  m_scrapes.push_back(s);
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          }) {}
    ~Scraper() { stop(); }
    std::vector<Scrape> stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_scrapes;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Scrape> m_scrapes;
    std::thread m_thread;
};

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The value of a counter of the point-to-point board in a scrape, or -1.
qint64 counter(const QByteArray& body, const QByteArray& name) {
    for (const QByteArray& line : body.split('\n'))
        if (line.startsWith(name + "{board=\"p2p\"} "))
            return line.mid(line.lastIndexOf(' ') + 1).toLongLong();
    return -1;
}

QString latencies(std::vector<Scrape> scrapes) {
    std::vector<double> ms;
    int failed = 0;
    for (const Scrape& s : scrapes)
        s.ok ? ms.push_back(s.ms) : void(++failed);
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return QStringLiteral("no scrape answered (%1 failed)").arg(failed);
    return QStringLiteral("%1 scrapes answered, %2 failed; latency median %3 ms, p99 %4 ms")
        .arg(ms.size())
        .arg(failed)
        .arg(ms[ms.size() / 2], 0, 'f', 2)
        .arg(ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], 0, 'f', 2);
}

} // namespace

class TestMetrics : public QObject {
    Q_OBJECT
private slots:
    void promtoolAndPrometheus();
    void listenAddress();
    void abuse();
    void pageUnderAbuse();
    void heldConnections();
};

void TestMetrics::promtoolAndPrometheus() {
    QTemporaryDir dir;
    // 21.4375 °C: the sensor's sixteenths, not its register's 21.5, reach the scrape and Prometheus.
    SimProcess sim({"--boards", "130,131", "--exec", "temp 0 21.4375", "--exec", "board 131 present 1 0"});
    QVERIFY(sim.started());
    WatchProcess watch(
        {"--device", sim.link(), "--mode", "ms1", "--address", "130,131", "--interval", "0.5", "--metrics", "0"});
    const quint16 port = metricsPort(watch, "127.0.0.1");
    QVERIFY2(port != 0, qPrintable(watch.err()));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(get(url).body.contains("es1wr_temperature_celsius{board=\"131\",channel=\"1\","), kWaitMs);
    const Reply reply = get(url);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    QVERIFY2(
        QRegularExpression(R"(\nes1wr_temperature_celsius\{board="130",channel="1",rom="10-[0-9a-f]{12}"\} 21.4375\n)")
            .match(QString::fromUtf8(reply.body))
            .hasMatch(),
        reply.body);
    QVERIFY(reply.body.contains("\nes1wr_cycle_duration_seconds_count{board=\"130\"} "));
    QVERIFY2(reply.body.contains("\nes1wr_link_errors_total{board=\"131\",reason=\"crc\"} 0\n"), reply.body);
    QVERIFY(reply.body.contains("\nes1wr_sensor_present{board=\"131\",channel=\"2\"} 0\n"));
    QVERIFY(!reply.body.contains("es1wr_temperature_celsius{board=\"131\",channel=\"2\"}"));

    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    QVERIFY(promtool.waitForStarted());
    promtool.write(reply.body);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(20000));
    QVERIFY2(promtool.exitCode() == 0, promtool.readAllStandardOutput() + promtool.readAllStandardError());
    QCOMPARE(promtool.readAllStandardOutput() + promtool.readAllStandardError(), QByteArray());

    // A real Prometheus scrapes it once a second and answers a query for the temperature.
    const int webPort = MqttBroker::freePort();
    QFile config(dir.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                                "  - job_name: es1wr\n    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                     .arg(port)
                     .toUtf8());
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral("prometheus"),
                     {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir.filePath("data"),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    QVERIFY(prometheus.waitForStarted());
    QUrl query(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(webPort));
    QUrlQuery q;
    q.addQueryItem("query", "es1wr_temperature_celsius{board=\"130\",channel=\"1\"}");
    query.setQuery(q);
    QJsonArray result;
    QTRY_VERIFY_WITH_TIMEOUT(
        (result = QJsonDocument::fromJson(get(query).body).object()["data"].toObject()["result"].toArray(),
         !result.isEmpty()),
        60000);
    const QJsonObject sample = result.first().toObject();
    QCOMPARE(sample["metric"].toObject()["job"].toString(), QString("es1wr"));
    QCOMPARE(sample["value"].toArray().at(1).toString(), QString("21.4375"));
    prometheus.terminate();
    QVERIFY(prometheus.waitForFinished(20000));
    QCOMPARE(watch.stop(), 0);
}

// 127.0.0.1 unless an address is given; a port that cannot be had ends the watch before anything is sent.
void TestMetrics::listenAddress() {
    SimProcess sim;
    QVERIFY(sim.started());
    {
        WatchProcess watch({"--device", sim.link(), "--metrics", "0"});
        const quint16 port = metricsPort(watch, "127.0.0.1");
        QVERIFY(port != 0);
        QVERIFY(connects("127.0.0.1", port));
        QVERIFY(!connects("127.0.0.2", port));
    }
    {
        WatchProcess watch({"--device", sim.link(), "--metrics", "127.0.0.2:0"});
        const quint16 port = metricsPort(watch, "127.0.0.2");
        QVERIFY2(port != 0, qPrintable(watch.err()));
        QVERIFY(connects("127.0.0.2", port));
        QVERIFY(!connects("127.0.0.1", port));
    }
    const QString rx = sim.status().value("rx");
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    WatchProcess watch({"--device", sim.link(), "--metrics", QString::number(taken.serverPort())});
    QCOMPARE(watch.wait(), 2);
    QVERIFY2(watch.err().contains(
                 QStringLiteral("cannot listen on 127.0.0.1 port %1 for metrics: ").arg(taken.serverPort())),
             qPrintable(watch.err()));
    QCOMPARE(sim.status().value("rx"), rx);
}

// Requests a scraper never makes, each on a connection of its own from an address of its own, while the watch
// polls and a scraper goes on: each is answered or cut off, and none costs the watch its memory or its polling.
void TestMetrics::abuse() {
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    WatchProcess watch({"--device", sim.link(), "--interval", "0.5", "--metrics", "0"});
    const quint16 port = metricsPort(watch, "127.0.0.1");
    QVERIFY2(port != 0, qPrintable(watch.err()));
    QByteArray body;
    QTRY_VERIFY_WITH_TIMEOUT(scrape(port, &body).ok && counter(body, "es1wr_cycles_total") > 0, kWaitMs);
    const qint64 cyclesBefore = counter(body, "es1wr_cycles_total");
    const qint64 rssBefore = residentKiB(watch.pid());
    // The same scrapes for a few seconds without abuse, as the reference for the figures below.
    std::vector<Scrape> quiet;
    {
        Scraper reference(port);
        QTest::qWait(4000);
        quiet = reference.stop();
    }
    QElapsedTimer clock;
    clock.start();
    Scraper scraper(port);

    enum class Stream { None, Header, Chunks, Slow };
    struct Case {
        const char* name;
        QByteArray request;
        Stream stream;
        int status; // 0: for a stream, refused with any answer or none
        bool closes;
        QByteArray has; // in the body
    };
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const Case cases[] = {
        {"GET /metrics", "GET /metrics HTTP/1.1\r\n" + host + "\r\n", Stream::None, 200, false, "es1wr_build_info"},
        {"HEAD /metrics: no body", "HEAD /metrics HTTP/1.1\r\n" + host + "\r\n", Stream::None, 200, false, ""},
        {"Connection: close", "GET /metrics HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", Stream::None, 200, true,
         "es1wr_build_info"},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", Stream::None, 200, true, "es1wr_build_info"},
        {"GET /: a page with the link", "GET / HTTP/1.1\r\n" + host + "\r\n", Stream::None, 200, false,
         "<a href=\"/metrics\">"},
        {"another path", "GET /metricsx HTTP/1.1\r\n" + host + "\r\n", Stream::None, 404, false, ""},
        {"a path below", "GET /metrics/x HTTP/1.1\r\n" + host + "\r\n", Stream::None, 404, false, ""},
        {"POST", "POST /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", Stream::None, 405, false, ""},
        {"PUT", "PUT /metrics HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", Stream::None, 405, false, ""},
        {"DELETE", "DELETE /metrics HTTP/1.1\r\n" + host + "\r\n", Stream::None, 405, false, ""},
        {"GET with a body", "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", Stream::None, 413,
         true, ""},
        {"header of 64 MiB", "GET /metrics HTTP/1.1\r\n" + host + "X-Big: ", Stream::Header, 0, true, ""},
        {"chunked POST of 1 GiB", "POST /metrics HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         Stream::Chunks, 0, true, ""},
        {"chunked GET", "GET /metrics HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", Stream::Chunks, 0,
         true, ""},
        {"one byte a second", "GET /metrics HTTP/1.1\r\n" + host + "X-Slow: ", Stream::Slow, 0, true, ""},
    };
    constexpr qint64 kMiB = 1024 * 1024;
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
    int n = 0;
    for (const Case& c : cases) {
        // One address per case, none of them the scraper's.
        const QByteArray source = "127.0.0." + QByteArray::number(10 + n++);
        const int fd = connectFrom(source, port, 5000);
        QVERIFY2(fd >= 0, c.name);
        HttpReply reply;
        if (c.stream == Stream::None) {
            QVERIFY2(sendAll(fd, c.request), c.name);
            reply = readReply(fd, 10000, c.request.startsWith("HEAD"), c.closes);
        } else {
            // Sent until refused; a server that takes 64 MiB of it (or 40 bytes at one a second) has failed.
            const Flood f = c.stream == Stream::Header
                                ? flood(
                                      fd, c.request, [] { return QByteArray(65536, 'a'); }, 64 * kMiB, 0)
                            : c.stream == Stream::Chunks
                                ? flood(
                                      fd, c.request, [&] { return chunk; }, 64 * kMiB, 0)
                                : flood(
                                      fd, c.request, [] { return QByteArray("a"); }, c.request.size() + 40, 1000);
            QVERIFY2(f.refused, qPrintable(QStringLiteral("%1: %2 bytes taken").arg(c.name).arg(f.sent)));
            qInfo("%s: refused after %lld bytes", c.name, f.sent);
            reply = f.reply;
            if (reply.status != 0)
                QVERIFY2(reply.status >= 400 && reply.status < 500,
                         (QByteArray(c.name) + ": " + reply.head).constData());
        }
        ::close(fd);
        if (c.status != 0)
            QVERIFY2(reply.status == c.status, (QByteArray(c.name) + ": " + reply.head).constData());
        QVERIFY2(reply.closed == c.closes, c.name);
        QVERIFY2(reply.body.contains(c.has), c.name);
        if (c.request.startsWith("HEAD"))
            QVERIFY2(reply.body.isEmpty() && reply.head.contains("Content-Length: ") &&
                         !reply.head.contains("Content-Length: 0\r"),
                     reply.head);
        if (c.status == 405)
            QVERIFY2(reply.head.contains("Allow: GET, HEAD\r\n"), reply.head);
    }

    const std::vector<Scrape> scrapes = scraper.stop();
    QVERIFY(scrape(port, &body).ok);
    const qint64 rssAfter = residentKiB(watch.pid());
    qInfo().noquote() << QStringLiteral("without abuse: %1; during the abuse: %2; resident %3 KiB before, %4 KiB after")
                             .arg(latencies(quiet), latencies(scrapes))
                             .arg(rssBefore)
                             .arg(rssAfter);
    QVERIFY2(std::count_if(scrapes.begin(), scrapes.end(), [](const Scrape& s) { return s.ok; }) >=
                 static_cast<qsizetype>(scrapes.size()) / 2,
             qPrintable(latencies(scrapes)));
    QVERIFY2(rssAfter - rssBefore < 64 * 1024, qPrintable(QString::number(rssAfter - rssBefore)));
    // Polling went on: at least one cycle for every two seconds of the abuse (one every 0.5 s when all is well).
    QVERIFY2(counter(body, "es1wr_cycles_total") - cyclesBefore >= clock.elapsed() / 2000,
             qPrintable(QStringLiteral("%1 cycles in %2 s")
                            .arg(counter(body, "es1wr_cycles_total") - cyclesBefore)
                            .arg(clock.elapsed() / 1000)));
    QCOMPARE(watch.stop(), 0);
}

// The page's server (--web) beside the metrics': event streams held open past the request deadline count against
// the connections an address may have, a stream that takes nothing is closed, a flood of history queries and an
// oversized query string are refused, and the watch polls on with its memory bounded.
void TestMetrics::pageUnderAbuse() {
    QTemporaryDir dir;
    // A bus of eight boards polled as often as the watch may: an event stream of some 10 KiB a second.
    SimProcess sim({"--boards", "130,131,132,133,134,135,136,137", "--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    WatchProcess watch({"--device", sim.link(), "--mode", "ms1", "--address", "130-137", "--interval", "0.1",
                        "--metrics", "0", "--web", "0", "--history", dir.filePath("history.sqlite")});
    const quint16 metrics = metricsPort(watch, "127.0.0.1");
    const quint16 port = pagePort(watch);
    QVERIFY2(metrics != 0 && port != 0, qPrintable(watch.err()));
    QByteArray body;
    const auto cycles = [](const QByteArray& text) {
        qint64 sum = 0;
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("es1wr_cycles_total{"))
                sum += line.mid(line.lastIndexOf(' ') + 1).toLongLong();
        return sum;
    };
    QTRY_VERIFY_WITH_TIMEOUT(scrape(metrics, &body).ok && cycles(body) > 0, kWaitMs);
    const qint64 cyclesBefore = cycles(body);
    const qint64 rssBefore = residentKiB(watch.pid());
    QElapsedTimer clock;
    clock.start();
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray stream = "GET /events HTTP/1.1\r\n" + host + "\r\n";

    // A stream that takes nothing, with a small window from its first byte on: closed by the server, never waited
    // for.
    const int deaf = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    ::setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    QCOMPARE(::connect(deaf, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    QVERIFY(sendAll(deaf, stream));
    // Whether the server has let it go, seen without reading what waits: the state of the server's end in the
    // kernel's table (a closing handshake waits behind the data the client does not take).
    const auto closedByServer = [deaf, port] {
        sockaddr_in own{};
        socklen_t size = sizeof own;
        ::getsockname(deaf, reinterpret_cast<sockaddr*>(&own), &size);
        const QByteArray server = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        const QByteArray client = QByteArray::number(ntohs(own.sin_port), 16).toUpper().rightJustified(4, '0');
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[1].endsWith(":" + server) && f[2].endsWith(":" + client))
                return f[3] != "01"; // ESTABLISHED
        }
        return true; // gone altogether
    };

    // Streams held from one address up to its share: each still streams past the request deadline; one more
    // from there is closed at once; another address is served.
    std::vector<int> held;
    const auto release = qScopeGuard([&] {
        for (int fd : held)
            ::close(fd);
        ::close(deaf);
    });
    for (unsigned i = 0; i < kPerAddress; ++i) {
        held.push_back(connectFrom("127.0.0.41", port, 5000));
        QVERIFY(held.back() >= 0 && sendAll(held.back(), stream));
    }
    for (int fd : held)
        QVERIFY(readReply(fd, 10000).head.contains("text/event-stream"));
    const int beyond = connectFrom("127.0.0.41", port, 5000);
    const HttpReply refused = beyond < 0 ? HttpReply{0, {}, {}, true} : readReply(beyond, 5000, false, true);
    if (beyond >= 0)
        ::close(beyond);
    QVERIFY2(refused.closed && refused.status == 0, refused.head);

    // A flood of history queries from ten addresses, each connection dropped as soon as its request is out, and
    // a query string larger than a request head may be.
    int answered = 0;
    int busy = 0;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectFrom("127.0.0." + QByteArray::number(50 + i % 10), port, 5000);
        if (fd < 0)
            continue;
        sendAll(fd, "GET /api/v1/history?board=130&channel=" + QByteArray::number(1 + i % 2) +
                        "&range=week HTTP/1.1\r\n" + host + "\r\n");
        if (i % 3 == 0) {
            const HttpReply r = readReply(fd, 10000);
            answered += r.status == 200 && r.body.contains("\"temperature\":[");
            busy += r.status == 503;
        }
        ::close(fd);
    }
    QVERIFY2(answered > 0, qPrintable(QStringLiteral("%1 answered, %2 busy").arg(answered).arg(busy)));
    const int big = connectFrom("127.0.0.60", port, 5000);
    const Flood f = flood(
        big, "GET /api/v1/history?board=130&channel=1&x=", [] { return QByteArray(4096, 'a'); }, 8 * 1024 * 1024, 0);
    ::close(big);
    QVERIFY2(f.refused && (f.reply.status == 0 || f.reply.status == 414 || f.reply.status == 431), f.reply.head);

    // Past the request deadline the held streams still get the line's events and heartbeats.
    while (clock.elapsed() < 1000 * (kRequestSeconds + 3))
        QTest::qWait(200);
    // Each takes what came meanwhile and gets more.
    int alive = 0;
    for (int fd : held) {
        char buffer[65536];
        qint64 got = 0;
        bool closed = false;
        QElapsedTimer wait;
        wait.start();
        while (!closed && wait.elapsed() < 5000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            got += std::max<ssize_t>(n, 0);
            if (got > 0 && wait.elapsed() > 500)
                break;
        }
        alive += !closed && got > 0;
    }
    QCOMPARE(alive, int(kPerAddress));
    // The deaf stream is gone by now or soon, with what it holds unread.
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(), 120000);
    qInfo("a stream that took nothing was closed %lld s after it began", clock.elapsed() / 1000);

    QVERIFY(scrape(metrics, &body).ok);
    const qint64 rssAfter = residentKiB(watch.pid());
    qInfo("resident %lld KiB before, %lld KiB after; %d queries answered, %d refused as busy", rssBefore, rssAfter,
          answered, busy);
    QVERIFY2(rssAfter - rssBefore < 64 * 1024, qPrintable(QString::number(rssAfter - rssBefore)));
    // Polling went on: at least one cycle of the bus for every two seconds.
    QVERIFY2(
        cycles(body) - cyclesBefore >= clock.elapsed() / 2000,
        qPrintable(QStringLiteral("%1 cycles in %2 s").arg(cycles(body) - cyclesBefore).arg(clock.elapsed() / 1000)));
    // It ends on SIGTERM as it should (1 when a board of the bus polled this fast missed its last cycle on a loaded
    // machine, which is the line's matter, not the server's).
    const int code = watch.stop();
    QVERIFY2(code == 0 || code == 1, qPrintable(watch.err().right(2000)));
}

// More connections than the server takes, held open, under the descriptor limit systemd gives a service: the
// serial line still reopens after a hang-up, an address holds no more than its share, and scrapes answer again
// once the connections go.
void TestMetrics::heldConnections() {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 1400 && own.rlim_max >= 1400) {
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    if (own.rlim_cur < 1400)
        QSKIP("this test needs 1400 descriptors of its own");
    SimProcess sim({"--exec", "temp 0 21.5"});
    QVERIFY(sim.started());
    WatchProcess watch({"--device", sim.link(), "--interval", "0.5", "--metrics", "0"},
                       {"prlimit", "--nofile=1024:1024", "--"});
    const quint16 port = metricsPort(watch, "127.0.0.1");
    QVERIFY2(port != 0, qPrintable(watch.err()));
    QByteArray body;
    QTRY_VERIFY_WITH_TIMEOUT(scrape(port, &body).ok && counter(body, "es1wr_cycles_total") > 0, kWaitMs);
    const qint64 cyclesBefore = counter(body, "es1wr_cycles_total");

    std::vector<int> held;
    const auto release = qScopeGuard([&] {
        for (int fd : held)
            ::close(fd);
    });
    // One address: what is beyond its share is closed at once, long before any idle time-out.
    for (int i = 0; i < 40; ++i)
        held.push_back(connectFrom("127.0.0.2", port, 0));
    QTest::qWait(3000);
    int closed = 0;
    for (int fd : held) {
        char c;
        closed += fd < 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET;
    }
    QVERIFY2(closed >= 20, qPrintable(QStringLiteral("%1 of 40 closed").arg(closed)));
    for (int fd : std::exchange(held, {}))
        ::close(fd);

    // 1,100 connections from 100 addresses, 11 each, held open while the line hangs up and comes back; made 40
    // at a time, so that a server that takes them all is not saved by the kernel's queue of pending ones.
    const auto descriptors = [&] { return QDir(QStringLiteral("/proc/%1/fd").arg(watch.pid())).count(); };
    for (int i = 0; i < 1100; ++i) {
        held.push_back(connectFrom("127.0.1." + QByteArray::number(1 + i / 11), port, 0));
        if (i % 40 == 39)
            QTest::qWait(100);
    }
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(500);
        QVERIFY2(descriptors() < 512, qPrintable(QStringLiteral("the watch holds %1 descriptors").arg(descriptors())));
    }
    const qsizetype said = watch.err().size();
    QVERIFY(sim.command("hangup 500").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(watch.err().mid(said).contains(": open again"), kWaitMs);
    QVERIFY2(!watch.err().contains("Too many open files"), qPrintable(watch.err()));
    for (int fd : std::exchange(held, {}))
        ::close(fd);
    // Back to whole cycles: the temperature again, and the watch's exit code says all is well.
    QTRY_VERIFY_WITH_TIMEOUT(scrape(port, &body).ok && body.contains("\nes1wr_temperature_celsius{"), kWaitMs);
    QVERIFY(counter(body, "es1wr_cycles_total") > cyclesBefore);
    QCOMPARE(watch.stop(), 0);
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
