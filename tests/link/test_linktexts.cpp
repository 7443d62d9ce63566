// What the link's texts tell a user whose open was refused: the device's owner, group and mode, and what to do.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linktexts.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace es1wr;
using Access = LinkTexts::DeviceAccess;

// Checks the advice that LinkTexts gives after a refused open, in two ways. The rows of
// permissionDenied_data fill an Access by hand through device and with, so that ownership, group
// membership and mode can be combined without such a device being there; permissionDenied compares
// the whole text. The last test lets deviceAccess read a temporary file and then checks the end of
// the text that problem makes of a status. The metatype declaration lets an Access travel in a
// test data column.
Q_DECLARE_METATYPE(Access)

namespace {

// Leaves isOwner, inGroup and groupListed at their defaults; a row that depends on them sets them
// afterwards.
Access device(const QString& owner, const QString& group, unsigned mode) {
    Access a;
    a.known = true;
    a.path = "/dev/ttyUSB0";
    a.owner = owner;
    a.group = group;
    a.groupIsRoot = group == "root";
    a.mode = mode;
    return a;
}

// Works on its own copy of the facts. The two flags differ when the group lists the user but the
// running login does not have it yet: false, true leads to the advice to log out and in again.
Access with(Access a, bool inGroup, bool groupListed) {
    a.inGroup = inGroup;
    a.groupListed = groupListed;
    return a;
}

} // namespace

class TestLinkTexts : public QObject {
    Q_OBJECT
private slots:
    void permissionDenied_data();
    void permissionDenied();
    void permissionDeniedOnARealFile();
};

void TestLinkTexts::permissionDenied_data() {
    QTest::addColumn<Access>("access");
    QTest::addColumn<QString>("text");
    const QString d = "permission denied \u2014 /dev/ttyUSB0 is ";
    QTest::newRow("not in the group") << with(device("root", "dialout", 0660), false, false)
                                      << d + "root:dialout 0660: add your user to the group dialout and log in again";
    QTest::newRow("in the group, not logged in again")
        << with(device("root", "dialout", 0660), false, true)
        << d + "root:dialout 0660: you are in the group dialout, but this login began before you joined it: log out "
               "and in again";
    QTest::newRow("root's alone")
        << with(device("root", "root", 0600), false, false)
        << d + "root:root 0600: only root may open it; a udev rule can give it to the group dialout";
    // Membership does not help here: 0640 lets the group read but not write, and the line needs
    // both, so the advice is the one for 0600.
    QTest::newRow("a group that cannot write") << with(device("root", "dialout", 0640), true, true)
                                               << d + "root:dialout 0640: only root may open it; a udev rule can "
                                                      "give it to the group dialout";
    QTest::newRow("the root group") << with(device("root", "root", 0660), false, false)
                                    << d + "root:root 0660: only root and the group root may open it; a udev rule "
                                           "can give it to the group dialout";
    // The same 0660 device as in the first row, but now the group applies, so the mode cannot
    // explain the refusal.
    QTest::newRow("mode allows it") << with(device("root", "dialout", 0660), true, true)
                                    << d + "root:dialout 0660: its mode lets you open it, so something else refuses "
                                           "(a sandbox, an access control list or a security module)";
    // The owner's digit 4 is read without write, so the text must speak to the owner instead of
    // advising the group.
    Access own = device("alice", "alice", 0400);
    own.isOwner = true;
    QTest::newRow("own device without write permission")
        << own << d + "alice:alice 0400: even you, its owner, may not read and write it";
    // With known left unset there is no path, owner or mode to quote, and the general advice
    // stands alone.
    QTest::newRow("nothing known") << Access{}
                                   << "permission denied \u2014 add your user to the group dialout and log in again";
}

void TestLinkTexts::permissionDenied() {
    QFETCH(Access, access);
    QFETCH(QString, text);
    QCOMPARE(LinkTexts::permissionProblem("permission denied", access), text);
}

// The facts come from the device itself, through a symbolic link as a by-id name would be.
void TestLinkTexts::permissionDeniedOnARealFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tty");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Mode 0400 takes write permission from the file's owner, who is the user running the test.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner));
    const QString link = dir.filePath("by-id");
    QVERIFY(QFile::link(path, link));

    // The refusal is written by hand, so the test does not depend on an open really failing, which
    // it would not for root.
    LinkStatus status;
    status.code = LinkStatus::Code::PermissionDenied;
    status.text = "permission denied";
    status.device = link;
    const Access a = LinkTexts::deviceAccess(link);
    QVERIFY(a.known);
    QCOMPARE(a.mode, 0400u);
    QVERIFY(a.isOwner);
    // The path must be the file behind the link; the canonical form also allows for a temporary
    // folder that is itself reached through a link.
    QCOMPARE(a.path, QFileInfo(path).canonicalFilePath());
    // Owner and group depend on who runs the test, so they are taken from the facts just read.
    QVERIFY(LinkTexts::problem(status).endsWith(QStringLiteral(" is %1:%2 0400: even you, its owner, may not read "
                                                               "and write it")
                                                    .arg(a.owner, a.group)));
}

QTEST_GUILESS_MAIN(TestLinkTexts)
#include "test_linktexts.moc"
