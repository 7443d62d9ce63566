# bash completion of es1wr-cli: its commands, their options and the options' fixed values.
_es1wr_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="read watch scan set history"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local link="--device --port --baud --mode --address --verbose --help"
    local options
    case ${words[1]} in
    read) options="$link --format --fahrenheit" ;;
    watch) options="$link --format --fahrenheit --interval --count --output --config --mqtt-host --mqtt-port
        --mqtt-node --mqtt-prefix --mqtt-discovery-prefix --mqtt-credentials --mqtt-allow-set --metrics-port
        --metrics-address --history --keep-days" ;;
    scan) options="$link --format" ;;
    set) options="$link --channel --th --tl" ;;
    history) options="--history --since --until --events --format --fahrenheit --verbose --help" ;;
    *) return ;;
    esac
    case $prev in
    --device) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")) ; return ;;
    --output | -o | --config | --mqtt-credentials | --history) _filedir ; return ;;
    --mqtt-host) _known_hosts_real -- "$cur" ; return ;;
    --metrics-address) COMPREPLY=($(compgen -W "127.0.0.1 ::1 0.0.0.0 ::" -- "$cur")) ; return ;;
    --since | --until) COMPREPLY=($(compgen -W "now 1h 24h 7d" -- "$cur")) ; return ;;
    --port | -p) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ; return ;;
    --baud | -b) COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400" -- "$cur")) ; return ;;
    --mode | -m) COMPREPLY=($(compgen -W "p2p ms1 ms2" -- "$cur")) ; return ;;
    --format | -f) COMPREPLY=($(compgen -W "text json csv" -- "$cur")) ; return ;;
    --channel | -c) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ; return ;;
    --address | -a | --interval | -i | --count | -n | --th | --tl | --mqtt-port | --mqtt-node | --mqtt-prefix | \
        --mqtt-discovery-prefix | --metrics-port | --keep-days) return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _es1wr_cli es1wr-cli
