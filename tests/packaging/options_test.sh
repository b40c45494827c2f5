#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every option that brevikon-cli --help names is in its manual page and its
# bash completion, and every command name the completion offers is one that
# brevikon-cli takes.
# Usage: options_test.sh <brevikon-cli> <manual page> <completion file>
set -u
cli=$1
page=$2
completion=$3
fail=0

source "$completion"
# What the completion offers for the last of the words given.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _brevikon_cli brevikon-cli
}

offered=" $(offers brevikon-cli --; echo "${COMPREPLY[*]}") "
options=$("$cli" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$options" ] || { echo "brevikon-cli --help names no options"; exit 1; }
for option in $options; do
    grep -qF -- "\\-\\-${option#--}" "$page" || { echo "manual page lacks $option"; fail=1; }
    [[ $offered == *" $option "* ]] || { echo "completion does not offer $option"; fail=1; }
done

# Each way of running that --help shows takes the same options in the
# manual page's synopsis (the options of one form, one line each, sorted).
forms() { sed -E 's/\\-/-/g' | grep -oE -- '--[a-z][a-z0-9-]*' | sort | tr '\n' ' '; echo; }
usage=$("$cli" --help)
help_forms=$(awk '/^$/ { exit } { print }' <<<"$usage" | sed -E 's/^Usage: //; s/^ +//' |
    awk '/^brevikon-cli/ { if (s != "") print s; s = $0; next } { s = s " " $0 } END { print s }' |
    while read -r form; do forms <<<"$form"; done | sort)
page_forms=$(awk '/^\.SY brevikon-cli/ { s = ""; on = 1; next }
                  /^\.YS/ { if (on) print s; on = 0; next }
                  on { s = s " " $0 }' "$page" |
    while read -r form; do forms <<<"$form"; done | grep -vx -e '--help ' -e '--version ' | sort)
if [ "$help_forms" != "$page_forms" ]; then
    echo "the manual page's synopsis differs from --help's:"
    diff <(echo "$help_forms") <(echo "$page_forms")
    fail=1
fi

# The first words offered: a frame for each command.
offers brevikon-cli ""
for word in "${COMPREPLY[@]}"; do
    case $word in
    decode | monitor | script | ports | scan | script-from) ;;
    *) "$cli" --wire "$word" >/dev/null 2>&1 || { echo "brevikon-cli does not take $word"; fail=1; } ;;
    esac
done
[ ${#COMPREPLY[@]} -eq 23 ] || { echo "completion offers ${#COMPREPLY[@]} first words, not 17 commands and 6 subcommands"; fail=1; }
exit $fail
