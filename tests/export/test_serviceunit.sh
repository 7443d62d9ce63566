#!/usr/bin/env bash
# The service as cmake --install lays it out: the unit passes systemd-analyze verify and starts the installed
# es1wr-cli, may record a history, allows serial lines and nothing else, bounds its resources, and does not start
# again on the exit codes es1wr-cli gives for what a restart cannot mend; the installed example configuration is
# one that es1wr-cli watch reads, records a history where the unit may write, and names its CSV file after its node;
# the logrotate file rotates that file and has the unit reload, which makes a running watch start a new file.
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
reload=$(sed -n 's/^ExecReload=//p' "$unit")
[ "$reload" = '/bin/kill -HUP $MAINPID' ] || { echo "ExecReload: '$reload'"; exit 1; }
for setting in DynamicUser=yes SupplementaryGroups=dialout NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
    ProtectHome=yes DevicePolicy=closed StateDirectory=es1wr Group=dialout RuntimeDirectory=es1wr \
    RuntimeDirectoryMode=0750; do
    grep -qx "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done
# Each bound has a value and, on the lines above it, its reason.
for bound in LimitNOFILE MemoryMax TasksMax; do
    grep -B1 "^$bound=[0-9]" "$unit" | head -1 | grep -q '^#' || { echo "$bound without a reason above it"; exit 1; }
done
# Serial device classes only, the RS485 boards' among them.
devices=$(grep '^DeviceAllow=' "$unit" | sort | tr '\n' ' ')
expected=$(printf 'DeviceAllow=%s rw\n' char-ttyS char-ttyUSB char-ttyACM char-ttyAMA char-ttymxc char-ttyXRUSB \
    char-ttySC char-ttyMAX char-pts /dev/ptmx | sort | tr '\n' ' ')
[ "$devices" = "$expected" ] || { echo "DeviceAllow: $devices"; echo "expected:    $expected"; exit 1; }

# What the installed es1wr-cli returns for a bad configuration and for a history it cannot use stops the restarts;
# a port that is not there (yet) does not.
prevent=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit") "
echo "nonsense = 1" >"$tmp/bad.conf"
codeOf() { set +e; "$@" 2>/dev/null; echo $?; set -e; }
badConfig=$(codeOf "$prefix/bin/es1wr-cli" watch --config "$tmp/bad.conf")
badHistory=$(codeOf "$prefix/bin/es1wr-cli" watch --device "$tmp/no-port" --history "$tmp" --count 1)
noPort=$(codeOf "$prefix/bin/es1wr-cli" watch --device "$tmp/no-port" --count 1)
echo "exit codes: bad configuration $badConfig, unusable history $badHistory, no port $noPort"
for code in "$badConfig" "$badHistory"; do
    [[ $code != 0 && $prevent == *" $code "* ]] || { echo "exit code $code restarts the unit:$prevent"; exit 1; }
done
[[ $prevent != *" $noPort "* ]] || { echo "a missing port (exit code $noPort) does not restart the unit"; exit 1; }
# Another watch answering for the MQTT node (exit code 6, which test_mqtt sees a watch give) can be faked by any
# client on the broker: it must not keep the service down.
nodeHeld=$(sed -n 's/^ *kExitNodeHeld = \([0-9]*\),.*/\1/p' "$(dirname "$0")/../../cli/exitcode.h")
[[ -n $nodeHeld && $prevent != *" $nodeHeld "* ]] || { echo "exit code ${nodeHeld:-?} (node held) stops the unit"; exit 1; }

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
# read and taken (a bad one gives 2). Its history goes to a file of the test's. Its metrics port is swapped for any free one on the command line.
dev=$tmp/ttyUSB-missing
sed -e "s|^device = .*|device = $dev|" -e "s|^history = .*|history = $tmp/hall.sqlite|" "$example" >"$tmp/hall.conf"
set +e
"$prefix/bin/es1wr-cli" watch --config "$tmp/hall.conf" --metrics 0 2>"$tmp/err"
code=$?
set -e
[ "$code" -eq 3 ] && grep -q "cannot open COM1 → $dev: not found" "$tmp/err" || {
    echo "the example configuration: exit code $code"; cat "$tmp/err"; exit 1; }
echo "the example configuration reads: 1 passed, 0 failed"

# The example records a history in the unit's StateDirectory, and its CSV file is named after its node.
node=$(sed -n 's/^mqtt-node = //p' "$example")
grep -qx "history = /var/lib/es1wr/$node.sqlite" "$example" || { echo "the example records no history:";
    grep history "$example"; exit 1; }
grep -qx "# output = /var/log/es1wr/$node.csv" "$example" || { echo "the example's output is not $node's:";
    grep output "$example"; exit 1; }

# The logrotate file: the services' CSV files, the file left for the watch to make (nocreate), then a reload.
rotate=$prefix/etc/logrotate.d/es1wr-watch
[ -f "$rotate" ] || { echo "no logrotate file at $rotate"; exit 1; }
grep -q '^/var/log/es1wr/\*\.csv {$' "$rotate" || { echo "the logrotate file does not name /var/log/es1wr/*.csv"; exit 1; }
grep -qx '    nocreate' "$rotate" || { echo "the logrotate file makes the new file itself"; exit 1; }
grep -qx "        systemctl reload 'es1wr-watch@\*.service' >/dev/null 2>&1 || true" "$rotate" || {
    echo "the logrotate file does not reload the watches"; exit 1; }
if command -v logrotate >/dev/null; then
    logrotate --debug --state "$tmp/logrotate.state" "$rotate" >/dev/null 2>&1 || {
        logrotate --debug --state "$tmp/logrotate.state" "$rotate"; exit 1; }
fi

# What the reload runs, on a running watch whose file logrotate has moved away: a new file, with its header.
"$build/bin/es1wr-sim" --link "$tmp/bus" >/dev/null 2>&1 </dev/null &
sim=$!
for _ in $(seq 100); do [ -e "$tmp/bus" ] && break; sleep 0.1; done
"$prefix/bin/es1wr-cli" watch --device "$tmp/bus" --interval 0.2 --output "$tmp/out.csv" 2>"$tmp/watch.err" &
MAINPID=$!
for _ in $(seq 300); do [ "$(wc -l <"$tmp/out.csv" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.1; done
mv "$tmp/out.csv" "$tmp/out.csv.1"
eval "$reload"
for _ in $(seq 300); do [ "$(wc -l <"$tmp/out.csv" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.1; done
kill "$MAINPID" "$sim"
wait "$MAINPID" || true
wait "$sim" || true
head -1 "$tmp/out.csv" | grep -q '^time,address,' || { echo "no new file after the reload:"; cat "$tmp/watch.err"; exit 1; }
echo "the reload starts a new file: 1 passed, 0 failed"
