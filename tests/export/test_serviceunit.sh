#!/usr/bin/env bash
# The service as cmake --install lays it out: the unit passes systemd-analyze verify and starts the installed
# es1wr-cli, and the installed example configuration is one that es1wr-cli watch reads.
# Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/es1wr-watch@.service
example=$prefix/share/doc/es1wr/examples/es1wr-watch.conf
[ -f "$unit" ] || { echo "no unit at $unit"; exit 1; }
[ -f "$example" ] || { echo "no example configuration at $example"; exit 1; }
grep -qx "ExecStart=$prefix/bin/es1wr-cli watch --config /etc/es1wr/%i.conf" "$unit" || {
    echo "ExecStart does not run the installed es1wr-cli:"; grep ExecStart "$unit"; exit 1; }
for setting in DynamicUser=yes SupplementaryGroups=dialout NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
    ProtectHome=yes DevicePolicy=closed "DeviceAllow=char-ttyUSB rw"; do
    grep -qx "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done

if command -v systemd-analyze >/dev/null; then
    mkdir "$tmp/units"
    cp "$unit" "$tmp/units/"
    ln -s es1wr-watch@.service "$tmp/units/es1wr-watch@hall.service"
    # --man=no: the manual page is installed under the prefix, where man does not look.
    out=$(systemd-analyze verify --man=no "$tmp/units/es1wr-watch@hall.service" 2>&1) || {
        echo "$out"; exit 1; }
    if grep -i 'es1wr-watch' <<<"$out"; then exit 1; fi
    echo "systemd-analyze verify: no complaint"
else
    echo "systemd-analyze is not installed: the unit was not verified"
fi

# The example names an adapter by its by-id name; one that is not there gives exit code 3, after the whole configuration was
# read and taken (a bad one gives 2). Its metrics port is swapped for any free one on the command line.
dev=$tmp/ttyUSB-missing
sed "s|^device = .*|device = $dev|" "$example" >"$tmp/hall.conf"
set +e
"$prefix/bin/es1wr-cli" watch --config "$tmp/hall.conf" --metrics 0 2>"$tmp/err"
code=$?
set -e
[ "$code" -eq 3 ] && grep -q "cannot open COM1 → $dev: not found" "$tmp/err" || {
    echo "the example configuration: exit code $code"; cat "$tmp/err"; exit 1; }
echo "the example configuration reads: 1 passed, 0 failed"
