#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The layers as the tree shows them: the Qt-free layers include no Qt and
# nothing above them; the log box includes nothing of the window, and of
# brevikon-cli only the script writer; the
# window's folder holds none of the log box's files.
set -uo pipefail
root=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

sources() { find "$root/$1" -name '*.cpp' -o -name '*.h'; }

for layer in protocol link logstore; do
  hits=$(sources "$layer" | xargs grep -nE '#include <Q|#include "(ui|logview|cli|board)/' || true)
  [ -z "$hits" ] || fail "$layer/ reaches up or includes Qt:"$'\n'"$hits"
done
# Of brevikon-cli, only its script writer ("Save As Script…").
hits=$(sources logview | xargs grep -nE '#include "(ui|cli|board)/' |
       grep -v '#include "cli/cli_script_from.h"' || true)
[ -z "$hits" ] || fail "logview/ includes a file of a layer above it:"$'\n'"$hits"
hits=$(find "$root/ui" -maxdepth 1 -name 'Log*' | sort)
[ -z "$hits" ] || fail "ui/ holds log box files:"$'\n'"$hits"
[ -f "$root/logview/LogView.h" ] || fail "logview/LogView.h is missing"

[ $status -eq 0 ] && echo "the layers hold"
exit $status
