// Who is at the other end of a local socket: the kernel's word on its user, group, process and groups.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

namespace es1wr {

struct PeerCredentials {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    pid_t pid = 0;
    std::vector<gid_t> groups; // supplementary groups, when the kernel tells them

    // Whether the peer is in the group, as its primary group or a supplementary one.
    bool inGroup(gid_t group) const;

    // Who may attach unless the holder says otherwise: the holder's own user and root; with a group (the service's
    // socket, whose group may connect), also that group's members.
    static bool allowedByDefault(const PeerCredentials& peer, uid_t holder, std::optional<gid_t> group);
};

} // namespace es1wr
