// watch's --on-event: runs the user's command for each event on a thread of its own.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "cli/eventcommand.h"

#include "cli/clilog.h"
#include "monitor/outsidetext.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace es1wr {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Given to the broker only: never passed on to another program.
const QStringList kNotPassedOn{QStringLiteral("ES1WR_MQTT_USERNAME"), QStringLiteral("ES1WR_MQTT_PASSWORD"),
                               QStringLiteral("CREDENTIALS_DIRECTORY")};

QString seconds(milliseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

// In the child, between fork and exec: every descriptor but stdin, stdout and stderr closed at the exec, whatever a
// library opened without close-on-exec (libmosquitto's socket and socket pair): a process the command leaves behind
// must not hold the broker's connection, nor write on it. Marked, not closed: QProcess learns through one of them
// whether the exec succeeded. Async-signal-safe calls only.
void closeOnExec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                            : 1 << 16;
    for (int fd = 3; fd < static_cast<int>(last); ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A run's output, read from its pipe: the first kOutputLimit bytes to stderr, the rest counted and dropped.
class Output {
public:
    explicit Output(int fd) : m_fd(fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ~Output() { ::close(m_fd); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    bool open() const { return !m_eof; }
    // Waits up to wait for output, then reads what is there (a bounded amount: a child that never stops printing
    // does not keep the caller here).
    void take(std::chrono::milliseconds wait) {
        pollfd p{m_fd, POLLIN, 0};
        if (m_eof || ::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return;
        char buffer[64 * 1024];
        for (int i = 0; i < 16; ++i) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n == 0)
                m_eof = true;
            if (n <= 0)
                return;
            const qint64 shown = std::min<qint64>(n, EventCommand::kOutputLimit - m_shown);
            for (qint64 at = 0; at < shown;) {
                const ssize_t w = ::write(STDERR_FILENO, buffer + at, static_cast<size_t>(shown - at));
                if (w <= 0)
                    break;
                at += w;
            }
            if (shown > 0)
                m_lastShown = buffer[shown - 1];
            m_shown += shown;
            m_dropped += n - shown;
        }
    }
    qint64 dropped() const { return m_dropped; }
    // A line cut at the limit is ended, so that the next log line starts on its own.
    void endLine() const {
        if (m_dropped > 0 && m_lastShown != '\n') [[maybe_unused]]
            const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
    }

private:
    int m_fd;
    bool m_eof = false;
    qint64 m_shown = 0;
    qint64 m_dropped = 0;
    char m_lastShown = '\n';
};

// The group of the run going on (one at a time), for endRunning().
std::atomic<pid_t> runningGroup{0};

// The process group the child leads (it calls setsid()): a shell's own children go with it.
void signalGroup(qint64 pid, int signal) {
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), signal);
}

} // namespace

// Words as a POSIX shell splits them, and nothing more: blanks separate words; '...' is taken as it is; in "..."
// a backslash keeps \\ \" \$ and \` (and is kept itself before anything else); outside quotes a backslash keeps the
// next character. No variable, tilde, glob or command is expanded. Empty when a quote is not closed.
std::optional<QStringList> EventCommand::split(const QString& text) {
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words << std::exchange(word, QString());
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += text.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == u'"')
                    break;
                if (text[i] == u'\\' && i + 1 < text.size() && QStringView(u"\\\"$`").contains(text[i + 1]))
                    ++i;
                word += text[i];
            }
        } else if (c == u'\\') {
            if (++i < text.size() && text[i] != u'\n')
                word += text[i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words << word;
    return words;
}

std::optional<QStringList> EventCommand::parse(const QString& text, QString* why) {
    const auto split = EventCommand::split(text);
    if (!split) {
        *why = QStringLiteral("--on-event: a quote is not closed");
        return std::nullopt;
    }
    QStringList words = *split;
    if (words.isEmpty()) {
        *why = QStringLiteral("--on-event needs a command");
        return std::nullopt;
    }
    const QString program = words.first();
    QString found;
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        // access(): what this user may run (root too needs an execute bit).
        if (info.isFile() && ::access(QFile::encodeName(program).constData(), X_OK) == 0)
            found = info.absoluteFilePath();
    } else {
        found = QStandardPaths::findExecutable(program);
    }
    if (found.isEmpty()) {
        *why = QStringLiteral("--on-event: '%1' is not a program that can be run%2")
                   .arg(program, program.contains(u'/') ? QString() : QStringLiteral(" (searched in PATH)"));
        return std::nullopt;
    }
    words.first() = found;
    return words;
}

QProcessEnvironment EventCommand::environment(const QProcessEnvironment& base, const SensorEvent& event) {
    QProcessEnvironment env = base;
    for (const QString& name : kNotPassedOn)
        env.remove(name);
    for (const auto& [key, value] : event.fields())
        env.insert(QStringLiteral("ES1WR_") + key.toUpper(), value);
    return env;
}

void EventCommand::endRunning() {
    if (const pid_t group = runningGroup.load(); group > 0)
        ::kill(-group, SIGKILL);
}

EventCommand::EventCommand(const QStringList& command, milliseconds timeLimit)
    : m_command(command), m_timeLimit(timeLimit), m_base(QProcessEnvironment::systemEnvironment()) {
    // A QThread, not a bare thread: QProcess wants one with an event dispatcher.
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->setObjectName(QStringLiteral("on-event"));
    m_thread->start();
}

EventCommand::~EventCommand() {
    finish();
}

bool EventCommand::post(const SensorEvent& event) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing && m_queue.size() < kQueueLimit) {
            m_queue.push_back(event);
            m_wake.notify_one();
            return true;
        }
    }
    qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 (%2) not run: %3 events wait already")
                                      .arg(SensorEvent::kindName(event.kind), OutsideText::printable(event.text()),
                                           QString::number(kQueueLimit));
    return false;
}

void EventCommand::finish() {
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            return;
        m_finishing = true;
        m_giveUpAt = Clock::now() + m_timeLimit;
        m_wake.notify_one();
    }
    m_thread->wait();
}

void EventCommand::serve() {
    for (;;) {
        SensorEvent event;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_finishing; });
            if (m_queue.empty())
                return;
            if (m_giveUpAt && Clock::now() >= *m_giveUpAt) {
                qCWarning(lcCli).noquote()
                    << QStringLiteral("on-event: the watch ends: %1 waiting events not run").arg(m_queue.size());
                m_queue.clear();
                return;
            }
            event = std::move(m_queue.front());
            m_queue.pop_front();
        }
        runOne(event);
    }
}

void EventCommand::runOne(const SensorEvent& event) {
    const QString what =
        QStringLiteral("%1 (%2)").arg(SensorEvent::kindName(event.kind), OutsideText::printable(event.text()));
    QProcess process;
    process.setProgram(m_command.first());
    process.setArguments(m_command.mid(1));
    process.setProcessEnvironment(environment(m_base, event));
    // Nothing to read; what it prints goes to stderr (the journal), never into the readings on stdout, through a
    // pipe of ours that bounds it.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 could not be run for %2: %3")
                                          .arg(m_command.first(), what, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([out = pipe[1]] {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setsid(); // a group of its own: ended whole, and a Ctrl+C at the terminal is the watch's alone
        // The watch takes its stop signals through a descriptor, blocked: the command gets them as usual.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        closeOnExec();
    });
    const auto started = Clock::now();
    process.start();
    ::close(pipe[1]);
    Output output(pipe[0]);
    const auto report = qScopeGuard([&output, &what, this] {
        output.take(std::chrono::milliseconds(0)); // what is left once it ended
        output.endLine();
        if (output.dropped() > 0)
            qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 for %2 printed %3 bytes more than the %4 KiB "
                                                         "shown: not shown")
                                              .arg(m_command.first(), what)
                                              .arg(output.dropped())
                                              .arg(kOutputLimit / 1024);
    });
    if (!process.waitForStarted()) {
        qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 could not be run for %2: %3")
                                          .arg(m_command.first(), what, process.errorString());
        return;
    }
    const qint64 pid = process.processId();
    runningGroup = static_cast<pid_t>(pid);
    // However the run ends, the group is no longer one to end (its pid may be reused).
    const auto forget = qScopeGuard([] { runningGroup = 0; });
    const auto deadline = started + m_timeLimit;
    enum class Cut { No, TimeLimit, WatchEnds } cut = Cut::No;
    // In short steps: the end of the watch may bring the deadline forward.
    const auto step = [&process, &output] {
        if (!output.open())
            return process.waitForFinished(100);
        output.take(std::chrono::milliseconds(100));
        return process.waitForFinished(1);
    };
    while (!step() && process.state() != QProcess::NotRunning) {
        std::optional<Clock::time_point> giveUpAt;
        {
            std::lock_guard lock(m_mutex);
            giveUpAt = m_giveUpAt;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            cut = Cut::TimeLimit;
            break;
        }
        if (giveUpAt && now >= *giveUpAt) {
            cut = Cut::WatchEnds;
            break;
        }
    }
    if (cut != Cut::No) {
        signalGroup(pid, SIGTERM);
        const auto killAt = Clock::now() + kKillGrace;
        while (!step() && process.state() != QProcess::NotRunning && Clock::now() < killAt) {
        }
        if (process.state() != QProcess::NotRunning) {
            signalGroup(pid, SIGKILL);
            process.waitForFinished(-1);
        }
        qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 for %2 %3: ended")
                                          .arg(m_command.first(), what,
                                               cut == Cut::TimeLimit
                                                   ? QStringLiteral("did not end within ") + seconds(m_timeLimit)
                                                   : QStringLiteral("still ran when the watch ended"));
        return;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        qCWarning(lcCli).noquote()
            << QStringLiteral("on-event: %1 for %2 was ended by a signal").arg(m_command.first(), what);
    } else if (process.exitCode() != 0) {
        qCWarning(lcCli).noquote() << QStringLiteral("on-event: %1 for %2 ended with exit status %3")
                                          .arg(m_command.first(), what, QString::number(process.exitCode()));
    } else {
        qCInfo(lcCli).noquote()
            << QStringLiteral("on-event: %1 for %2 ended with exit status 0").arg(m_command.first(), what);
    }
}

} // namespace es1wr
