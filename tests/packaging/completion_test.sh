#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Completes brevikon-cli command lines as bash would and compares what is offered.
# Usage: completion_test.sh <completion file>
set -u
source "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Stands in for brevikon-cli: lists two ports, as `brevikon-cli ports` does.
cat >"$scratch/brevikon-cli" <<'STUB'
#!/bin/sh
[ "$1" = ports ] && printf 'COM1\n/dev/ttyUSB0\n'
STUB
chmod +x "$scratch/brevikon-cli"
mkdir "$scratch/scripts"
touch "$scratch/scripts/check.txt" "$scratch/scripts/other.txt"

# What the completion offers for a line split at blanks (bash splits
# "--proto=Z" into "--proto", "=" and "Z"; the lines below write that with
# blanks); a trailing blank starts an empty word.
offers() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$scratch/brevikon-cli
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _brevikon_cli brevikon-cli
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

fail=0
check() {
    local got
    got=$(offers "$1")
    if [[ $got != "$2" ]]; then
        echo "line \"$1\": offered \"$got\", expected \"$2\""
        fail=1
    fi
}

all_commands="Bright DT EECONST EECONSTG EENG EENUM EESTR Mode NVNG NVNUM NVSTR RNG RNUM RSTR RSTRS RST SetCfg decode monitor ports scan script script-from"
check "brevikon-cli " "$(tr ' ' '\n' <<<"$all_commands" | LC_ALL=C sort | paste -sd' ')"
check "brevikon-cli rn" "RNG RNUM"
check "brevikon-cli --addr 3 --proto NONE R" "RNG RNUM RST RSTR RSTRS"
check "brevikon-cli --wire s" "SetCfg scan script script-from"
check "brevikon-cli --pr" "--probe --proto"
check "brevikon-cli --" "--addr --baud --bright --expect --from --help --json --junit --listen --port --probe --proto --rs485 --tap --time --timestamps --to --version --wire --within"
check "brevikon-cli --port COM1 --rs485 = " "delay-after= delay-before= rts-after-send= rts-on-send= rx-during-tx"
check "brevikon-cli --port COM1 --rs485 = rts" "rts-after-send= rts-on-send="
check "brevikon-cli --port COM1 --rs485=de" "--rs485=delay-after= --rs485=delay-before="
check "brevikon-cli --port COM1 --rs485 mo" "Mode monitor"
check "brevikon-cli --port COM1 --rs485 = rx-during-tx mo" "Mode monitor"
check "brevikon-cli --proto " "NONE ZARVO_CRC16 ZARVO_CS8 ZARVO_NO_CS"
check "brevikon-cli --proto z" "ZARVO_CRC16 ZARVO_CS8 ZARVO_NO_CS"
check "brevikon-cli --proto = ZARVO_C" "ZARVO_CRC16 ZARVO_CS8"
check "brevikon-cli --proto = " "NONE ZARVO_CRC16 ZARVO_CS8 ZARVO_NO_CS"
check "brevikon-cli --proto=zarvo_n" "--proto=ZARVO_NO_CS"
check "brevikon-cli --baud 11" "110 115200"
check "brevikon-cli --port " "/dev/ttyUSB0 COM1 rfc2217:// tcp://"
check "brevikon-cli --port c" "COM1"
check "brevikon-cli --port rf" "rfc2217://"
check "brevikon-cli --port COM1 --baud 9600 RNUM 3 " ""
check "brevikon-cli --addr " ""
check "brevikon-cli --port COM1 --from 0 --to 5 --within 50 --expect ^OK s" "SetCfg scan script script-from"
check "brevikon-cli --port COM1 --probe rn" "RNG RNUM"
check "brevikon-cli --port COM1 --probe = rn" "RNG RNUM"
# Never a probe that moves or restarts every board.
check "brevikon-cli --port COM1 --probe r" "RNG RNUM RSTR RSTRS"
check "brevikon-cli --port COM1 --probe S" ""
check "brevikon-cli --from " ""
check "brevikon-cli --expect " ""
# Options come before a frame's COMMAND, whose FIELDs may begin with "-";
# a subcommand takes them after its word too, and "--" ends them.
check "brevikon-cli --port COM1 RNUM --" ""
check "brevikon-cli --port COM1 monitor --j" "--json --junit"
check "brevikon-cli --port COM1 scan --from 1 --t" "--tap --time --timestamps --to"
check "brevikon-cli --port COM1 scan --proto z" "ZARVO_CRC16 ZARVO_CS8 ZARVO_NO_CS"
check "brevikon-cli --port COM1 script --junit $scratch/scripts/o" "$scratch/scripts/other.txt"
check "brevikon-cli --port COM1 script --junit r.xml $scratch/scripts/ch" "$scratch/scripts/check.txt"
check "brevikon-cli --port COM1 script $scratch/scripts/check.txt --ta" "--tap"
check "brevikon-cli --port COM1 script -- --j" ""
check "brevikon-cli --port COM1 script -- $scratch/scripts/ch" "$scratch/scripts/check.txt"
check "brevikon-cli --port COM1 -- monitor --j" ""
check "brevikon-cli --vers" "--version"
check "brevikon-cli --port COM1 --json mo" "Mode monitor"
check "brevikon-cli --port = COM1 --timestamps script $scratch/scripts/ch" "$scratch/scripts/check.txt"
check "brevikon-cli --port COM1 script $scratch/scripts/check.txt " ""
# A report is a file; the script after it is completed as before.
check "brevikon-cli --port COM1 --junit $scratch/scripts/o" "$scratch/scripts/other.txt"
check "brevikon-cli --port COM1 --junit=$scratch/scripts/o" "--junit=$scratch/scripts/other.txt"
check "brevikon-cli --port COM1 --junit r.xml --tap script $scratch/scripts/ch" "$scratch/scripts/check.txt"
# script-from takes one saved log, - for standard input.
check "brevikon-cli script-from $scratch/scripts/o" "$scratch/scripts/other.txt"
check "brevikon-cli script-from $scratch/scripts/other.txt " ""
exit $fail
