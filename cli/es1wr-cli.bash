# bash completion of es1wr-cli: its commands, their options and the options' fixed values.
# Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
_es1wr_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="read watch scan set history mqtt-forget"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local link="--device --port --baud --mode --address --verbose --help"
    local options
    case ${words[1]} in
    read) options="$link --format --fahrenheit --names" ;;
    watch) options="$link --format --fahrenheit --interval --count --interleave --output --config --mqtt --mqtt-cafile
        --mqtt-node --mqtt-prefix --mqtt-discovery-prefix --mqtt-credentials --mqtt-allow-set --allow-attached-set --metrics --web
        --history --keep-days --on-event --on-event-timeout --names" ;;
    scan) options="$link --format --names" ;;
    set) options="$link --channel --th --tl --fahrenheit" ;;
    history) options="--history --since --until --events --format --fahrenheit --names --verbose --help" ;;
    mqtt-forget) options="--config --mqtt --mqtt-cafile --mqtt-node --mqtt-prefix --mqtt-discovery-prefix
        --mqtt-credentials --board --dry-run --verbose --help" ;;
    *) return ;;
    esac
    case $prev in
    --device) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")) ; return ;;
    --output | -o | --config | --mqtt-credentials | --mqtt-cafile | --history | --names) _filedir ; return ;;
    --mqtt) COMPREPLY=($(compgen -W "mqtt:// mqtts://" -- "$cur")) ; return ;;
    --since | --until) COMPREPLY=($(compgen -W "now 1h 24h 7d" -- "$cur")) ; return ;;
    --port | -p) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ; return ;;
    --baud | -b) COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400" -- "$cur")) ; return ;;
    --mode | -m) COMPREPLY=($(compgen -W "p2p ms1 ms2" -- "$cur")) ; return ;;
    --format | -f) COMPREPLY=($(compgen -W "text json csv" -- "$cur")) ; return ;;
    --channel | -c) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ; return ;;
    --address | -a | --interval | -i | --count | -n | --th | --tl | --mqtt-node | --mqtt-prefix | \
        --mqtt-discovery-prefix | --metrics | --web | --keep-days | --board | --on-event-timeout) return ;;
    --on-event) COMPREPLY=($(compgen -c -- "$cur")) ; return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _es1wr_cli es1wr-cli
