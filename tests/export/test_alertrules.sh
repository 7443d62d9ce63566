#!/usr/bin/env bash
# The alerting rules the README gives to copy: promtool accepts them, and its rule tests show each alert firing on
# the series es1wr-cli serves (and the sensor-gone alert silent on a line that never had a sensor).
# Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
set -euo pipefail
readme=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The yaml block right after the marker.
awk '/<!-- es1wr-alerts -->/ { found = 1; next }
     found == 1 && /^```yaml$/ { found = 2; next }
     found == 2 && /^```$/ { exit }
     found == 2 { print }' "$readme" >"$tmp/es1wr-alerts.yml"
[ -s "$tmp/es1wr-alerts.yml" ] || { echo "no rules after <!-- es1wr-alerts --> in $readme"; exit 1; }
promtool check rules "$tmp/es1wr-alerts.yml"

cat >"$tmp/test.yml" <<'TESTS'
rule_files: [es1wr-alerts.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'es1wr_alarm{board="130",channel="1",rom="10-000801523ba2"}'
        values: '0 0 1 1 0'
      - series: 'es1wr_sensor_present{board="130",channel="1"}'
        values: '1 1 1 0 0 0'
      - series: 'es1wr_sensor_present{board="130",channel="2"}'
        values: '0 0 0 0 0 0'
      - series: 'es1wr_board_up{board="131"}'
        values: '1 0 0 0'
      - series: 'es1wr_reading_timestamp_seconds{board="130",channel="1"}'
        values: '0 60 60 60 60 60 60 60'
    alert_rule_test:
      - eval_time: 1m
        alertname: Es1wrSensorAlarm
        exp_alerts: []
      - eval_time: 2m
        alertname: Es1wrSensorAlarm
        exp_alerts:
          - exp_labels: {severity: warning, board: "130", channel: "1", rom: 10-000801523ba2}
            exp_annotations:
              summary: Sensor 1 of board 130 is in alarm
              description: 10-000801523ba2 is above its TH or at or below its TL.
      - eval_time: 4m
        alertname: Es1wrSensorAlarm
        exp_alerts: []
      - eval_time: 4m
        alertname: Es1wrSensorGone
        exp_alerts:
          - exp_labels: {severity: warning, board: "130", channel: "1"}
            exp_annotations:
              summary: The sensor on channel 1 of board 130 is gone
      - eval_time: 2m
        alertname: Es1wrBoardSilent
        exp_alerts:
          - exp_labels: {severity: critical, board: "131"}
            exp_annotations:
              summary: Board 131 does not answer
      - eval_time: 7m
        alertname: Es1wrReadingsStale
        exp_alerts:
          - exp_labels: {severity: warning, board: "130", channel: "1"}
            exp_annotations:
              summary: No reading of board 130, channel 1 for 5 minutes
TESTS
cd "$tmp"
promtool test rules test.yml
