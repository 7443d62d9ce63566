// The link's state in words a user can act on, the same in the window's status line, on stderr and in the CLI.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "monitor/linktexts.h"

#include "monitor/outsidetext.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace es1wr {

namespace {

constexpr unsigned kReadWrite = 06; // both bits of one class

// The passwd entry is the C library's storage and a later lookup may overwrite it, so the name is
// copied out at once. A user without an entry is given by number, e.g. 1000.
QString userName(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid) {
    const group* gr = getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

// Whether this process has the group now: its effective group or one of its supplementary groups.
bool processHasGroup(gid_t gid) {
    // The effective group is compared by itself, because POSIX leaves open whether getgroups lists
    // it.
    if (getegid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    // Only the entries the second call filled are searched; a failed call gives -1, which counts
    // as an empty range.
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) != groups.begin() + std::max(got, 0);
}

// Whether the group database makes the user a member: what a new login would give the process.
bool userListedInGroup(uid_t uid, gid_t gid) {
    const passwd* pw = getpwuid(uid);
    if (!pw)
        return false;
    // Name and primary group are copied before getgrouplist runs, since its own lookups may reuse
    // the storage pw points to.
    const QByteArray name(pw->pw_name);
    const gid_t primary = pw->pw_gid;
    if (primary == gid)
        return true;
    int n = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 3; ++attempt) {
        groups.resize(static_cast<size_t>(n));
        int count = n;
        // A negative result means the list did not fit, and glibc then leaves the number needed in
        // count. With 100 groups the first pass offers 64 places and fails, n becomes max(100,
        // 128) = 128, and the second pass succeeds.
        if (getgrouplist(name.constData(), primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        n = std::max(count, 2 * n);
    }
    // Membership that cannot be determined counts as none.
    return false;
}

} // namespace

QString LinkTexts::port(int32_t port, const QString& device) {
    return device.isEmpty()
               ? QStringLiteral("COM%1").arg(port)
               : QStringLiteral("COM%1 \u2192 %2").arg(QString::number(port), OutsideText::printable(device));
}

// The link's own text comes first and the advice follows it; codes with no particular step for the
// user give the text alone. Unknown gives an empty string just as Up does.
QString LinkTexts::problem(const LinkStatus& status, Where where) {
    const bool window = where == Where::Window;
    using Code = LinkStatus::Code;
    const QString text = status.text.isEmpty() ? QStringLiteral("cannot be used") : status.text;
    switch (status.code) {
    case Code::Up:
    case Code::Unknown:
        return {};
    case Code::PermissionDenied:
        // The device is examined now, not when the open was refused, so the advice reflects its
        // present owner and mode.
        return permissionProblem(text, deviceAccess(status.device));
    case Code::InUse:
        return text + QStringLiteral(" \u2014 close the other program, or choose another port");
    case Code::NotFound:
        return text + (window ? QStringLiteral(" \u2014 plug the adapter in, or assign the port another device")
                              : QStringLiteral(" \u2014 plug the adapter in, or name another device with --device"));
    case Code::HungUp:
        return text + QStringLiteral(" \u2014 waiting for the device to come back");
    case Code::NotSerial:
    case Code::Refused:
        return text + (window ? QStringLiteral(" \u2014 assign the port a serial device")
                              : QStringLiteral(" \u2014 name a serial device with --device"));
    case Code::NotOpened:
    case Code::BadSettings:
    case Code::OutputStalled:
    case Code::Other:
        break;
    }
    return text;
}

QString LinkTexts::permissionProblem(const QString& text, const DeviceAccess& a) {
    // Nothing known of the device: the usual cause.
    if (!a.known)
        return text + QStringLiteral(" \u2014 add your user to the group dialout and log in again");
    // One call of arg with all five strings fills the places in a single pass, so a %1 within a
    // path or name stays as it is.
    const QString what = QStringLiteral("%1 \u2014 %2 is %3:%4 %5: ")
                             .arg(text, OutsideText::printable(a.path), a.owner, a.group,
                                  QStringLiteral("%1").arg(a.mode & 0777, 4, 8, QLatin1Char('0')));
    const unsigned ownerBits = (a.mode >> 6) & 07;
    const unsigned groupBits = (a.mode >> 3) & 07;
    const unsigned otherBits = a.mode & 07;
    // The bits that apply to this process, as the kernel picks them.
    const unsigned ours = a.isOwner ? ownerBits : a.inGroup ? groupBits : otherBits;
    if ((ours & kReadWrite) == kReadWrite)
        return what + QStringLiteral("its mode lets you open it, so something else refuses (a sandbox, an access "
                                     "control list or a security module)");
    if (a.isOwner)
        return what + QStringLiteral("even you, its owner, may not read and write it");
    // A process that has the group now has already returned above, since ours was then groupBits.
    // For an outsider at root:dialout 0660, ours is 0 and groupBits is 6, so what remains to tell
    // is whether the group database already lists the user.
    if ((groupBits & kReadWrite) == kReadWrite && !a.groupIsRoot) {
        if (a.groupListed)
            return what + QStringLiteral("you are in the group %1, but this login began before you joined it: log "
                                         "out and in again")
                              .arg(a.group);
        return what + QStringLiteral("add your user to the group %1 and log in again").arg(a.group);
    }
    // The group is root here, so the advice is to change the device's group, not to join it.
    if ((groupBits & kReadWrite) == kReadWrite)
        return what + QStringLiteral("only %1 and the group %2 may open it; a udev rule can give it to the group "
                                     "dialout")
                          .arg(a.owner, a.group);
    // The group lacks read or write too, as with 0600, so joining it would not help.
    return what + QStringLiteral("only %1 may open it; a udev rule can give it to the group dialout").arg(a.owner);
}

LinkTexts::DeviceAccess LinkTexts::deviceAccess(const QString& device) {
    DeviceAccess a;
    struct stat st {};
    // stat follows symbolic links, so owner and mode are those of the device itself. On failure
    // known stays false and permissionProblem falls back to its general advice.
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return a;
    a.known = true;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    a.path = canonical.isEmpty() ? device : canonical;
    a.owner = userName(st.st_uid);
    a.group = groupName(st.st_gid);
    a.groupIsRoot = st.st_gid == 0;
    a.mode = st.st_mode & 07777;
    // The effective user is taken because the kernel checks an open against the effective
    // identity, not the real one.
    const uid_t uid = geteuid();
    a.isOwner = uid == st.st_uid;
    a.inGroup = processHasGroup(st.st_gid);
    a.groupListed = userListedInGroup(uid, st.st_gid);
    return a;
}

} // namespace es1wr
