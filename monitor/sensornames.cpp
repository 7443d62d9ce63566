// The names people give their sensors (by ROM code) and boards (by line and address), as a names file holds them.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/sensornames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <vector>

namespace es1wr {

namespace {

const QString kBoard = QStringLiteral("board");

// The lines of a text, each without its line end; a last line without one counts too.
QList<QByteArray> linesOf(const QByteArray& text) {
    // A text that ends in a line end splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "". Just that one piece goes, so blank lines before it still count and the line numbers
    // in problems stay right. An empty text gives no lines.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// A line's text, or nothing when it is no UTF-8.
std::optional<QString> decoded(const QByteArray& line) {
    // Stateless makes a sequence cut off at the end of the line an error instead of something kept
    // for a next call. The decoding happens when the result becomes a QString, so hasError() is
    // asked after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(line);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// The left and right of a line's "=", trimmed; nothing for a blank line, a comment or a line without "=".
struct Split {
    QString key;
    QString name;
};
// Cuts at the first "=", so a name may hold more of them: "10-000801523ba2 = A = B" gives the name
// "A = B". It does not look for "#" itself, so callers ask blankOrComment() first.
std::optional<Split> split(const QString& line) {
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    return Split{line.left(equals).trimmed(), line.mid(equals + 1).trimmed()};
}
// A "#" counts only as the first character after any spaces; further on it is part of the line, as
// in "board 130 = Box #2".
bool blankOrComment(const QString& line) {
    const QString t = line.trimmed();
    return t.isEmpty() || t.startsWith(u'#');
}

} // namespace

QString SensorNames::userPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/es1wr/names");
}

QString SensorNames::systemPath() {
    return QStringLiteral("/etc/es1wr/names");
}

// The length is in UTF-16 units, so a character outside the basic plane, such as most emoji,
// counts as two of the 64. The name is measured as given, so callers trim it first. A tab is a
// control character and is refused too.
QString SensorNames::refusal(const QString& name) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("a name needs a character other than a space");
    if (name.size() > kLongestName)
        return QStringLiteral("a name has at most %1 characters").arg(kLongestName);
    // A name goes into CSV, JSON, MQTT, metric labels and a program's environment: no line ends, no controls.
    for (QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return QStringLiteral("a name has no control characters");
    return {};
}

// Checks only the form, not the CRC. The key comes back in lower case because m_sensors is keyed
// that way and sensor() lowers what it looks up: "10-000801523BA2" and "10-000801523ba2" are one
// sensor.
std::optional<QString> SensorNames::sensorKey(const QString& key) {
    static const QRegularExpression kRom(QStringLiteral("^[0-9a-fA-F]{2}-[0-9a-fA-F]{12}$"));
    if (!kRom.match(key).hasMatch())
        return std::nullopt;
    return key.toLower();
}

// Returns nothing in two ways that parse() tells apart: with why untouched the key is no board
// line at all, with why set it is one with a mistake in it. The line and the address may come in
// either order, each at most once.
std::optional<SensorNames::BoardLine> SensorNames::boardKey(const QString& key, QString* why) {
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    const QStringList words = key.split(kSpaces, Qt::SkipEmptyParts);
    if (words.isEmpty() || words.first().compare(kBoard, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    BoardLine b;
    bool line = false;
    for (const QString& word : words.mid(1)) {
        bool number = false;
        const int value = word.toInt(&number);
        // Exactly four characters with a last digit of 1 to 4, so "COM2" gives port 2, while
        // "COM10" falls through to the refusal below.
        const bool com = word.size() == 4 && word.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive) &&
                         word[3] >= u'1' && word[3] <= u'4';
        // A second line word fails the !line test and ends in the last branch as a mistake. The
        // path is cleaned as board() cleans the one it is asked for, so "/dev//ttyUSB0" and
        // "/dev/ttyUSB0" meet in the same key.
        if ((com || word.startsWith(u'/')) && !line) {
            line = true;
            if (com)
                b.port = word[3].unicode() - u'0';
            else
                b.device = QDir::cleanPath(word);
        } else if (number && b.address == 0) {
            if (value < 128 || value > 255) {
                *why = QStringLiteral("a board's address is 128..255, not %1").arg(word);
                return std::nullopt;
            }
            // Address 0 can stand for "none yet" because the range check lets no 0 through: "board
            // 0" is refused, and a second number finds the address taken.
            b.address = value;
        } else {
            *why = QStringLiteral("'%1' is no line (COM1..COM4 or a device path) nor an address (128..255)").arg(word);
            return std::nullopt;
        }
    }
    // A bare "board" would give a key with no port, device or address, which board() never looks
    // up.
    if (!line && b.address == 0) {
        *why = QStringLiteral("'board' needs an address (128..255), a line (COM1..COM4 or a device path) or both");
        return std::nullopt;
    }
    return b;
}

// Each line is handled alone: a bad one is noted and skipped, and the rest still apply. The two
// maps hold the line on which each key was last seen, just for the message about duplicates.
SensorNames SensorNames::parse(const QByteArray& text, QList<Problem>* problems) {
    SensorNames names;
    std::map<QString, int> sensorLine;
    std::map<BoardLine, int> boardLine;
    const auto problem = [problems](int line, const QString& why) {
        if (problems)
            problems->append({line, why});
    };
    // An earlier line of the same sensor or board is replaced, and said so.
    const auto again = [&problem](auto& seen, const auto& key, int line, const QString& what) {
        const auto [at, added] = seen.emplace(key, line);
        if (!added) {
            problem(line, QStringLiteral("%1 is named on line %2 too: this line's name applies")
                              .arg(what, QString::number(at->second)));
            at->second = line;
        }
    };
    const QList<QByteArray> lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const auto line = decoded(lines[i]);
        if (!line) {
            problem(number, QStringLiteral("not UTF-8 text"));
            continue;
        }
        if (blankOrComment(*line))
            continue;
        const auto parts = split(*line);
        if (!parts) {
            problem(number, QStringLiteral("no '=': a line is 'ROM CODE = NAME' or 'board ADDRESS = NAME'"));
            continue;
        }
        // The name is checked before the key, so a line with nothing after its "=" is a problem
        // whatever it names, and does not clear an earlier name.
        if (const QString why = refusal(parts->name); !why.isEmpty()) {
            problem(number, why);
            continue;
        }
        if (const auto rom = sensorKey(parts->key)) {
            again(sensorLine, *rom, number, *rom);
            names.m_sensors[*rom] = parts->name;
            continue;
        }
        QString why;
        if (const auto board = boardKey(parts->key, &why)) {
            again(boardLine, *board, number, QStringLiteral("'%1'").arg(parts->key.simplified()));
            names.m_boards[*board] = parts->name;
            continue;
        }
        problem(number, why.isEmpty() ? QStringLiteral("'%1' is neither a ROM code (10-000801523ba2) nor 'board "
                                                       "ADDRESS'")
                                            .arg(parts->key)
                                      : why);
    }
    return names;
}

std::optional<QByteArray> SensorNames::readFile(const QString& path, QString* why) {
    const QFileInfo info(path);
    // A FIFO or a device would hold the reader up, or never end.
    if (!info.isFile())
        *why = QStringLiteral("not a regular file");
    else if (info.size() > kLongestFile)
        *why = QStringLiteral("longer than %1 KiB").arg(kLongestFile / 1024);
    else if (QFile f(path); !f.open(QIODevice::ReadOnly))
        *why = f.errorString();
    else
        return f.read(kLongestFile + 1);
    return std::nullopt;
}

// Replaces key by key. "board 130" and "board COM2 130" are different keys, so a later file's
// "board 130" leaves an earlier file's "board COM2 130" in place, and board() still prefers that
// one on COM2.
void SensorNames::add(const SensorNames& later) {
    for (const auto& [rom, name] : later.m_sensors)
        m_sensors[rom] = name;
    for (const auto& [board, name] : later.m_boards)
        m_boards[board] = name;
}

SensorNames SensorNames::read(const QStringList& paths, QStringList* problems) {
    SensorNames names;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        QString why;
        const std::optional<QByteArray> text = readFile(path, &why);
        if (!text) {
            if (problems)
                problems->append(QStringLiteral("%1: %2").arg(path, why));
            continue;
        }
        // parse() sees one file at a time, so a sensor named twice in one file is a problem, while
        // a later file replacing an earlier one's name is not reported.
        QList<Problem> found;
        names.add(parse(*text, &found));
        if (problems)
            for (const Problem& p : found)
                problems->append(QStringLiteral("%1:%2: %3").arg(path, QString::number(p.line), p.text));
    }
    return names;
}

QString SensorNames::sensor(const QString& romName) const {
    const auto it = m_sensors.find(romName.toLower());
    return it == m_sensors.end() ? QString() : it->second;
}

QString SensorNames::board(int port, const QString& device, int address) const {
    // The most particular line first: the line and the address, then the address on any line.
    const QString path = device.isEmpty() ? QString() : QDir::cleanPath(device);
    // Port 2, device /dev/ttyS1 and address 130 try {2, "", 130}, then {0, "/dev/ttyS1", 130},
    // then {0, "", 130}. boardKey() sets a port or a device, not both, so no key here has both.
    // The address must match exactly: "board COM2" names only address 0 on COM2, not board 130
    // there.
    std::vector<BoardLine> keys;
    if (port != 0)
        keys.push_back({port, {}, address});
    if (!path.isEmpty())
        keys.push_back({0, path, address});
    if (address != 0)
        keys.push_back({0, {}, address});
    for (const BoardLine& key : keys)
        if (const auto it = m_boards.find(key); it != m_boards.end())
            return it->second;
    return {};
}

void SensorNames::apply(CycleResult& result) const {
    // Set even when no name is found, so names already in the result do not outlive their entry. A
    // reading with no sensor present gets an empty name.
    result.boardName = board(result.id);
    for (auto& r : result.readings)
        if (r)
            r->name = r->present ? sensor(r->rom) : QString();
}

QByteArray SensorNames::withSensor(const QByteArray& text, const RomCode& rom, const QString& name) {
    const QString key = rom.name();
    const QByteArray line = (key + QStringLiteral(" = ") + name.trimmed()).toUtf8();
    QByteArray out;
    // Starting as written makes an empty name drop each line of the sensor and append nothing.
    // Otherwise the first such line is replaced in place, later ones are dropped, and the new line
    // goes to the end if none was met.
    bool written = name.trimmed().isEmpty(); // nothing to write for a name taken out
    for (const QByteArray& old : linesOf(text)) {
        const auto decodedLine = decoded(old);
        const auto parts = decodedLine && !blankOrComment(*decodedLine) ? split(*decodedLine) : std::nullopt;
        // sensorKey() gives lower case, so this relies on rom.name() being lower case as well.
        // Lines that are not UTF-8, comments and lines without "=" have no parts and are kept.
        if (parts && sensorKey(parts->key) == key) {
            if (!written)
                out += line + '\n';
            written = true;
            continue;
        }
        out += old + '\n';
    }
    if (!written)
        out += line + '\n';
    return out;
}

bool SensorNames::writeSensor(const QString& path, const RomCode& rom, const QString& name, QString* why) {
    // An empty name means taking the sensor's line out, so it skips the check that would refuse
    // it.
    if (!name.trimmed().isEmpty())
        if (const QString refused = refusal(name.trimmed()); !refused.isEmpty()) {
            *why = refused;
            return false;
        }
    QByteArray text;
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isFile()) {
            *why = QStringLiteral("%1 is not a regular file").arg(path);
            return false;
        }
        QFile f(path);
        // The whole file is written anew from what is read here, so one that is too long or cannot
        // be opened is refused rather than replaced by a part of itself.
        if (info.size() > kLongestFile || !f.open(QIODevice::ReadOnly)) {
            *why = info.size() > kLongestFile
                       ? QStringLiteral("%1 is longer than %2 KiB").arg(path, QString::number(kLongestFile / 1024))
                       : QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
            return false;
        }
        text = f.readAll();
    } else if (!QDir().mkpath(info.absolutePath())) {
        *why = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return false;
    }
    // Written beside and renamed over the file: a crash leaves the old names or the new ones, never half a file.
    QSaveFile out(path);
    // The order matters: commit() runs only after the opening and the write have succeeded.
    // Without it QSaveFile discards its temporary file and the old names stay.
    if (!out.open(QIODevice::WriteOnly) || out.write(withSensor(text, rom, name)) < 0 || !out.commit()) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace es1wr
