// One bus shared as a site runs it: the service holds the line, records a history and publishes to a real mosquitto;
// the window attaches to it and changes a threshold, which the service's MQTT and history report, its board polled
// once per cycle for both; other programs attach as the user who started them, and a user who may not open the line
// is refused; a client that never reads is dropped while the service goes on; the service killed, an attached watch
// takes the line over.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "app/es1wrfrm.h"
#include "firstrun.h"
#include "link/lnkioport.h"
#include "mqttbroker.h"
#include "mqttprobe.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace es1wr;

namespace {

constexpr int kWaitMs = 60000;
constexpr uid_t kNobody = 65534;

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// A program of ours as a user of the site: the service (root, group dialout, as the unit runs it), a member of
// dialout, or an outsider. None of them has a folder of its own under XDG_RUNTIME_DIR; all look for the service's
// socket in the folder the test gives the service.
class Site {
public:
    enum class Who { Service, Member, Outsider };

    bool ready() const { return m_dialout != 0 && m_dir.isValid(); }
    QString serviceFolder() const { return m_dir.filePath("run-es1wr"); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    gid_t dialout() const { return m_dialout; }

    void prepare(QProcess& process, Who who) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("RUNTIME_DIRECTORY", serviceFolder());
        env.insert("HOME", m_dir.filePath(who == Who::Service ? "service" : "user"));
        if (who == Who::Service)
            env.insert("ES1WR_UNIT", "es1wr-watch@hall"); // as the unit names it
        for (const char* key : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.remove(key);
        process.setProcessEnvironment(env);
        process.setProgram("setpriv");
        const QString group = QString::number(m_dialout);
        switch (who) {
        case Who::Service:
            process.setArguments({"--regid=" + group, "--clear-groups", "--"});
            break;
        case Who::Member:
            process.setArguments({"--reuid=65534", "--regid=65534", "--groups=" + group, "--"});
            break;
        case Who::Outsider:
            process.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", "--"});
            break;
        }
    }
    void start(QProcess& process, Who who, const QStringList& arguments) const {
        prepare(process, who);
        process.setArguments(process.arguments() + QStringList{qEnvironmentVariable("ES1WR_CLI")} + arguments);
        process.start();
    }
    Run run(Who who, const QStringList& arguments) const {
        QProcess p;
        start(p, who, arguments);
        Run r;
        if (!p.waitForStarted(5000) || !p.waitForFinished(kWaitMs)) {
            p.kill();
            p.waitForFinished(1000);
            r.err = QStringLiteral("did not end");
            return r;
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

private:
    QTemporaryDir m_dir;
    gid_t m_dialout = [] {
        const group* g = ::getgrnam("dialout");
        return g ? g->gr_gid : gid_t(0);
    }();
};

// A process's output as it comes.
struct Output {
    QProcess& process;
    QString out;
    QString err;
    const QString& takeErr() { return err += QString::fromUtf8(process.readAllStandardError()); }
    const QString& takeOut() { return out += QString::fromUtf8(process.readAllStandardOutput()); }
};

// A client that says hello, asks to watch every board at the window's pause and then reads nothing.
int deafClient(const QString& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(socket);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A small receive buffer: the service's queue for it fills sooner.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const QByteArray hello = "{\"client\":\"deaf\",\"protocol\":1,\"type\":\"hello\"}\n"
                             "{\"boards\":[130,131],\"id\":1,\"interval_ms\":100,\"type\":\"watch\"}\n";
    if (::send(fd, hello.constData(), static_cast<size_t>(hello.size()), MSG_NOSIGNAL) != hello.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestSharedLine : public QObject {
    Q_OBJECT
private slots:
    void siteSharesOneBus();
};

void TestSharedLine::siteSharesOneBus() {
    if (::geteuid() != 0)
        QSKIP("runs programs as other users: needs root");
    Site site;
    QVERIFY(site.ready());
    QVERIFY(QDir().mkpath(site.path("user")) && QDir().mkpath(site.path("service")));
    // The users of the site reach the service's folder, the history and their home; the line is the group's, as a
    // USB adapter's under udev.
    QVERIFY(::chmod(QFile::encodeName(site.path("")).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(site.path("user")).constData(), kNobody, kNobody) == 0);
    SimProcess sim({"--boards", "130,131"});
    QVERIFY(sim.started());
    const QString line = QFile::symLinkTarget(sim.link());
    QVERIFY(line.startsWith("/dev/pts/"));
    QVERIFY(::chown(QFile::encodeName(line).constData(), 0, site.dialout()) == 0);
    QVERIFY(::chmod(QFile::encodeName(line).constData(), 0660) == 0);
    MqttBroker broker;
    QVERIFY(broker.running());
    MqttProbe probe(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(probe.connected(), kWaitMs);

    const QStringList bus{"--device", line, "--mode", "ms1"};
    const QString history = site.path("history.sqlite");
    QProcess service;
    service.setProcessChannelMode(QProcess::SeparateChannels);
    site.start(service, Site::Who::Service,
               QStringList{"watch", "-v", "--address", "130,131", "--interval", "1", "--history", history, "--mqtt",
                           QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "--mqtt-node", "hall",
                           "--allow-attached-set"} +
                   bus);
    Output said{service, {}, {}};
    QTRY_VERIFY_WITH_TIMEOUT(said.takeErr().contains("serving the line on"), kWaitMs);
    const QRegularExpressionMatch where = QRegularExpression("serving the line on \"?([^\"\\s]+)").match(said.err);
    QVERIFY2(where.hasMatch(), qPrintable(said.err));
    const QString socket = where.captured(1);
    QVERIFY2(socket.startsWith(site.serviceFolder() + "/tty-"), qPrintable(socket));
    QTRY_VERIFY_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch2/state"), kWaitMs);

    // A member of dialout reads through the service, as on the line.
    const Run member = site.run(Site::Who::Member, QStringList{"read", "--format", "csv", "--address", "130"} + bus);
    QCOMPARE(member.exitCode, 0);
    QVERIFY2(member.err.contains("is held by es1wr-watch@hall (pid "), qPrintable(member.err));
    QCOMPARE(member.out.count('\n'), 3); // the header and both channels
    QVERIFY(member.out.contains(SimProcess::romName(sim.status(130).value("ch1.rom"))));
    // An outsider opens neither the line nor the service's socket.
    const Run outsider = site.run(Site::Who::Outsider, QStringList{"read", "--address", "130"} + bus);
    QCOMPARE(outsider.exitCode, 3);
    QVERIFY2(!outsider.err.contains("attached"), qPrintable(outsider.err));
    QProcess knock;
    site.prepare(knock, Site::Who::Outsider);
    knock.setArguments(knock.arguments() +
                       QStringList{"/usr/bin/python3", "-c",
                                   "import socket,sys\ns=socket.socket(socket.AF_UNIX)\n"
                                   "try:\n s.connect(sys.argv[1])\nexcept PermissionError:\n sys.exit(7)\n",
                                   socket});
    knock.start();
    QVERIFY(knock.waitForFinished(kWaitMs));
    QCOMPARE(knock.exitCode(), 7);

    // The window attached to the service: its board joins the service's rotation at the window's pause and is
    // polled once for both; its threshold change goes through the service, whose MQTT and history report it.
    startAsFirstRun();
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(site.serviceFolder()));
    StartOptions options;
    options.devices[0] = line;
    options.mode = LinkSettings::Mode::MasterSlave;
    options.address = 130;
    options.noHistory = true;
    LnkioPort port;
    auto frm = std::make_unique<TEs1WrFrm>(port, options);
    frm->show();
    QTRY_VERIFY2_WITH_TIMEOUT(frm->statusText().contains(": attached to es1wr-watch@hall (pid "),
                              qPrintable(frm->statusText()), kWaitMs);
    QSignalSpy shown(frm.get(), &TEs1WrFrm::cycleShown);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 2, kWaitMs);
    const qsizetype shownBefore = shown.size();
    const qint64 checksBefore = sim.status(130).value("checks").toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= shownBefore + 25, kWaitMs);
    const qsizetype shownCycles = shown.size() - shownBefore;
    const qint64 polled = sim.status(130).value("checks").toLongLong() - checksBefore;
    qInfo("board 130 polled %lld times while the window showed %lld of its cycles", polled, qint64(shownCycles));
    // One cycle may be on its way at either end of the count.
    QVERIFY2(polled <= shownCycles + 2,
             qPrintable(
                 QString("board 130 polled %1 times while the window showed %2 cycles").arg(polled).arg(shownCycles)));
    auto* button = frm->findChild<QPushButton*>("TSet2Btn");
    auto* thEdit = frm->findChild<QLineEdit*>("TH2Wn");
    auto* tlEdit = frm->findChild<QLineEdit*>("TL2Wn");
    QVERIFY(button && thEdit && tlEdit);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWaitMs);
    QTest::mouseClick(button, Qt::LeftButton);
    thEdit->selectAll();
    QTest::keyClicks(thEdit, "40");
    tlEdit->selectAll();
    QTest::keyClicks(tlEdit, "5");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(sim.status(130).value("ch1.eeprom.th"), QString("40"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(thEdit->text().trimmed(), QString("40"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch2/th").value_or(""), QByteArray("40"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(probe.last("es1wr/hall/130/ch2/tl").value_or(""), QByteArray("5"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        said.takeErr().contains(QRegularExpression("board 130, channel 2: TH 40, TL 5 asked for by uid 0, pid \\d+")),
        kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        site.run(Site::Who::Service, {"history", "--history", history, "--events"})
            .out.contains(QRegularExpression("@130 channel 2: thresholds-written \\(TH 40, TL 5\\)")),
        kWaitMs);

    // A client that never reads is dropped; the service publishes on meanwhile, every board every interval.
    const int deaf = deafClient(socket);
    QVERIFY(deaf >= 0);
    const qsizetype before = probe.all("es1wr/hall/131/ch1/state").size();
    QTRY_VERIFY_WITH_TIMEOUT(said.takeErr().contains("dropped client"), 90000);
    QVERIFY(probe.all("es1wr/hall/131/ch1/state").size() > before + 10);
    ::close(deaf);

    // A watch of the window's user attached too; the service killed, the window and the watch go on: one of them
    // opens the line and serves it, the other attaches to it.
    QProcess watch;
    watch.start(qEnvironmentVariable("ES1WR_CLI"),
                QStringList{"watch", "-v", "--address", "130,131", "--interval", "0.5", "--format", "csv"} + bus);
    Output watched{watch, {}, {}};
    QTRY_VERIFY_WITH_TIMEOUT(watched.takeOut().count('\n') >= 5, kWaitMs);
    QVERIFY2(watched.takeErr().contains("attached to it"), qPrintable(watched.err));
    ::kill(static_cast<pid_t>(service.processId()), SIGKILL);
    QVERIFY(service.waitForFinished(kWaitMs));
    const qsizetype atKill = watched.takeOut().count('\n');
    const qsizetype shownAtKill = shown.size();
    QTRY_VERIFY_WITH_TIMEOUT(watched.takeOut().count('\n') >= atKill + 8, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= shownAtKill + 8, kWaitMs);
    QVERIFY2(watched.takeErr().contains("which held the line, went"), qPrintable(watched.err));
    QVERIFY2(frm->monitor().polling() != frm->attached(), qPrintable(frm->statusText()));
    QVERIFY2(frm->attached() == watched.err.contains("serving the line on"), qPrintable(watched.err));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(kWaitMs));
    QCOMPARE(watch.exitCode(), 0);
    frm.reset();
}

QTEST_MAIN(TestSharedLine)
#include "test_sharedline.moc"
