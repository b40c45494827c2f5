#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A program's --help and its manual page name the same options, and agree on
# which of them take a value. The page's options are those of its SYNOPSIS
# and the entries of its OPTIONS section; --help's are those it names, their
# values read from its table of options ("  --name VALUE  text").
# Usage: help_page_test.sh <program> <manual page>
#        help_page_test.sh - <manual page>   (a program that takes no command
#                                             line: its page names no option)
set -u
program=$1
page=$2
fail=0

# "--name value" or "--name flag", one a line, from the page.
page_options() {
  awk '
    /^\.SH/ { section = $2 }
    section == "SYNOPSIS" {
      while (match($0, /\\-\\-[a-z][a-z0-9-]*/)) {
        print substr($0, RSTART, RLENGTH) " any"; $0 = substr($0, RSTART + RLENGTH)
      }
    }
    section == "OPTIONS" && entry {
      if (match($0, /^\.(B|BI|BR|IR) +\\-\\-[a-z][a-z0-9-]*/)) {
        name = substr($0, RSTART, RLENGTH); sub(/^\.[A-Z]+ +/, "", name)
        print name ($1 == ".BI" ? " value" : " flag")
      }
      entry = 0
    }
    /^\.TP/ { entry = 1 }
  ' "$page" | sed 's/\\-/-/g'
}

# The same from --help: every option it names, and its table's entries.
help_options() {
  local help
  help=$("$program" --help) || { echo "$program --help failed" >&2; return 1; }
  grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sed 's/$/ any/'
  sed -nE 's/^  (--[a-z][a-z0-9-]*)( [A-Z"][^ ]*)?.*/\1 \2/p' <<<"$help" |
    awk '{ print $1 ($2 == "" ? " flag" : " value") }'
}

names() { cut -d' ' -f1 | sort -u; }
# The options given a kind (value or flag), each once.
kinds() { grep -v ' any$' | sort -u; }

from_page=$(page_options)
if [ "$program" = - ]; then
  [ -z "$from_page" ] || { echo "$page names options of a program that takes none:"; echo "$from_page"; fail=1; }
  exit $fail
fi
from_help=$(help_options) || exit 1
[ -n "$from_help" ] || { echo "$program --help names no options"; exit 1; }

only_help=$(comm -23 <(names <<<"$from_help") <(names <<<"$from_page"))
only_page=$(comm -13 <(names <<<"$from_help") <(names <<<"$from_page"))
[ -z "$only_help" ] || { echo "$page lacks: ${only_help//$'\n'/ }"; fail=1; }
[ -z "$only_page" ] || { echo "$program --help lacks: ${only_page//$'\n'/ }"; fail=1; }

# An option described in both must take a value in both or in neither.
while read -r name kind; do
  other=$(kinds <<<"$from_page" | awk -v n="$name" '$1 == n { print $2 }')
  if [ -n "$other" ] && [ "$other" != "$kind" ]; then
    echo "$name: --help has it as a $kind, $page as a $other"
    fail=1
  fi
done < <(kinds <<<"$from_help")
exit $fail
