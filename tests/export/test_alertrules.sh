#!/usr/bin/env bash
# The alerting rules the README gives to copy: promtool accepts them, and its rule tests show each alert firing on
# the series es1wr-cli serves (and the sensor-gone alert silent on a line that never had a sensor), with the names of
# sensors and boards that have one, and the watch itself down or not scraped at all.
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
      - series: 'up{job="es1wr",instance="cellar:9464"}'
        values: '1x20'
      - series: 'es1wr_alarm{job="es1wr",instance="cellar:9464",board="130",channel="1",rom="10-000801523ba2"}'
        values: '0 0 1 1 0'
      - series: 'es1wr_sensor_info{job="es1wr",instance="cellar:9464",board="130",channel="1",rom="10-000801523ba2",name="Freezer"}'
        values: '1x10'
      - series: 'es1wr_alarm{job="es1wr",instance="cellar:9464",board="130",channel="2",rom="10-000800554d4c"}'
        values: '0 0 1 1 0'
      - series: 'es1wr_sensor_info{job="es1wr",instance="cellar:9464",board="130",channel="2",rom="10-000800554d4c"}'
        values: '1x10'
      - series: 'es1wr_sensor_present{job="es1wr",instance="cellar:9464",board="130",channel="1"}'
        values: '1 1 1 0 0 0'
      - series: 'es1wr_sensor_present{job="es1wr",instance="cellar:9464",board="130",channel="2"}'
        values: '0 0 0 0 0 0'
      # 131 has a name, 132 none (it never answered: no firmware info).
      - series: 'es1wr_board_up{job="es1wr",instance="cellar:9464",board="131"}'
        values: '1 0 0 0'
      - series: 'es1wr_firmware_info{job="es1wr",instance="cellar:9464",board="131",release="2.7",name="Garage"}'
        values: '1x10'
      - series: 'es1wr_board_up{job="es1wr",instance="cellar:9464",board="132"}'
        values: '0 0 0 0'
      - series: 'es1wr_reading_timestamp_seconds{job="es1wr",instance="cellar:9464",board="130",channel="1"}'
        values: '0 60 60 60 60 60 60 60'
    alert_rule_test:
      - eval_time: 1m
        alertname: Es1wrSensorAlarm
        exp_alerts: []
      - eval_time: 2m
        alertname: Es1wrSensorAlarm
        exp_alerts:
          - exp_labels: {severity: warning, job: es1wr, instance: "cellar:9464", board: "130", channel: "1", rom: 10-000801523ba2, name: Freezer}
            exp_annotations:
              summary: Sensor 1 (Freezer) of board 130 is in alarm
              description: 10-000801523ba2 is above its TH or at or below its TL.
          - exp_labels: {severity: warning, job: es1wr, instance: "cellar:9464", board: "130", channel: "2", rom: 10-000800554d4c}
            exp_annotations:
              summary: Sensor 2 of board 130 is in alarm
              description: 10-000800554d4c is above its TH or at or below its TL.
      - eval_time: 4m
        alertname: Es1wrSensorAlarm
        exp_alerts: []
      - eval_time: 4m
        alertname: Es1wrSensorGone
        exp_alerts:
          - exp_labels: {severity: warning, job: es1wr, instance: "cellar:9464", board: "130", channel: "1"}
            exp_annotations:
              summary: The sensor on channel 1 of board 130 is gone
      - eval_time: 2m
        alertname: Es1wrBoardSilent
        exp_alerts:
          - exp_labels: {severity: critical, job: es1wr, instance: "cellar:9464", board: "131", name: Garage}
            exp_annotations:
              summary: Board 131 (Garage) does not answer
          - exp_labels: {severity: critical, job: es1wr, instance: "cellar:9464", board: "132"}
            exp_annotations:
              summary: Board 132 does not answer
      - eval_time: 7m
        alertname: Es1wrReadingsStale
        exp_alerts:
          - exp_labels: {severity: warning, job: es1wr, instance: "cellar:9464", board: "130", channel: "1"}
            exp_annotations:
              summary: No reading of board 130, channel 1 for 5 minutes
      - eval_time: 5m
        alertname: Es1wrWatchDown
        exp_alerts: []
      - eval_time: 5m
        alertname: Es1wrWatchAbsent
        exp_alerts: []
  # The watch stops answering its scrapes: its own series go stale; the watch's alert fires, not a board's.
  - interval: 1m
    input_series:
      - series: 'up{job="es1wr",instance="cellar:9464"}'
        values: '1 1 0x10'
      - series: 'es1wr_board_up{job="es1wr",instance="cellar:9464",board="130"}'
        values: '1 1 _ _ _ _ _ _ _ _ _'
    alert_rule_test:
      - eval_time: 3m
        alertname: Es1wrWatchDown
        exp_alerts: []
      - eval_time: 5m
        alertname: Es1wrWatchDown
        exp_alerts:
          - exp_labels: {severity: critical, job: es1wr, instance: "cellar:9464"}
            exp_annotations:
              summary: The watch at cellar:9464 does not answer
      - eval_time: 10m
        alertname: Es1wrBoardSilent
        exp_alerts: []
  # No target of the job at all.
  - interval: 1m
    input_series:
      - series: 'up{job="other",instance="x:1"}'
        values: '1x10'
    alert_rule_test:
      - eval_time: 6m
        alertname: Es1wrWatchAbsent
        exp_alerts:
          - exp_labels: {severity: critical, job: es1wr}
            exp_annotations:
              summary: Prometheus scrapes no es1wr watch (job es1wr)
TESTS
cd "$tmp"
promtool test rules test.yml
