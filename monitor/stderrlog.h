// The one message handler of the window and es1wr-cli: every log line to stderr, with its priority when stderr is
// the journal.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QMessageLogContext;
class QString;

namespace es1wr {

class StderrLog {
public:
    // The line a message becomes, without its newline ("es1wr-cli: es1wr.link: ...").
    using Format = QByteArray (*)(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Puts a finished line (newline included) on stderr; the default writes it as it is.
    using Write = void (*)(const QByteArray& line);

    // Installs the handler. format: none keeps Qt's own (QT_MESSAGE_PATTERN, "category: message"). Whether stderr
    // is the journal is decided here, once: JOURNAL_STREAM names stderr's device and inode (a service's stderr;
    // a terminal or a file a user redirected to keeps lines as they are).
    static void install(Format format = nullptr, Write write = nullptr);

    // Whether stderr is the stream JOURNAL_STREAM ("device:inode") names, as fstat(2) of stderr sees it.
    static bool stderrIsJournal();
    // The finished line: each line of the text with the journal's "<N>" priority prefix (sd-daemon(3)) when to
    // the journal, so that a message of several lines keeps its priority on every one of them.
    static QByteArray line(QtMsgType type, const QByteArray& text, bool journal);
};

} // namespace es1wr
