#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The layers as the tree shows them: the Qt-free layers include no Qt and
# nothing above them (the script layer sits on the protocol and the link);
# the log box includes nothing of the window or of brevikon-cli; the
# window's folder holds none of the log box's files.
set -uo pipefail
root=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

sources() { find "$root/$1" -name '*.cpp' -o -name '*.h'; }

for layer in protocol link logstore; do
  hits=$(sources "$layer" | xargs grep -nE '#include <Q|#include "(ui|logview|cli|board|script)/' || true)
  [ -z "$hits" ] || fail "$layer/ reaches up or includes Qt:"$'\n'"$hits"
done
hits=$(sources script | xargs grep -nE '#include <Q|#include "(ui|logview|cli|board|logstore)/' || true)
[ -z "$hits" ] || fail "script/ reaches up or includes Qt:"$'\n'"$hits"
hits=$(sources logview | xargs grep -nE '#include "(ui|cli|board)/' || true)
[ -z "$hits" ] || fail "logview/ includes a file of a layer above it:"$'\n'"$hits"
# What links a library is the other half of what it includes.
cmake_links() { grep -hE 'target_link_libraries' -A2 "$root/$1/CMakeLists.txt"; }
for layer in protocol link logstore script; do
  hits=$(cmake_links "$layer" | grep -oE 'brevikon_(cli|logview|ui|board[a-z_]*)|Qt6::[A-Za-z]+' || true)
  [ -z "$hits" ] || fail "$layer/ links a layer above it or Qt:"$'\n'"$hits"
done
hits=$(cmake_links logview | grep -oE 'brevikon_(cli|ui|board[a-z_]*)' || true)
[ -z "$hits" ] || fail "logview/ links a layer above it:"$'\n'"$hits"
hits=$(find "$root/ui" -maxdepth 1 -name 'Log*' | sort)
[ -z "$hits" ] || fail "ui/ holds log box files:"$'\n'"$hits"
[ -f "$root/logview/LogView.h" ] || fail "logview/LogView.h is missing"
[ -f "$root/script/script.h" ] || fail "script/script.h is missing"

[ $status -eq 0 ] && echo "the layers hold"
exit $status
