// Who is at the other end of a local socket.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "service/peercredentials.h"

#include <algorithm>

namespace es1wr {

bool PeerCredentials::inGroup(gid_t group) const {
    return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool PeerCredentials::allowedByDefault(const PeerCredentials& peer, uid_t holder, std::optional<gid_t> group) {
    if (peer.uid == holder || peer.uid == 0)
        return true;
    return group && peer.inGroup(*group);
}

} // namespace es1wr
