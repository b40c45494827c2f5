#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows programs and runs their tests under wine in a scratch
# wine prefix, each against a pseudo-terminal board mapped as COM1:
# the port layer's tests (link_win_tests.exe) and brevikon-cli.exe.
# Called by scripts/test.sh; the Linux brevikon-cli, if given as $1, is
# the reference for what brevikon-cli.exe prints.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_cli=${1:-}

# The build's output is shown (it ends with the path of brevikon-cli.exe),
# also when the build fails.
if ! build_output=$(bash scripts/build-windows.sh 2>&1); then
  printf '%s\n' "$build_output" >&2
  exit 1
fi
printf '%s\n' "$build_output"
cli_exe=$(tail -n 1 <<<"$build_output")

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX=$(mktemp -d /tmp/brevikon-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One prefix for the run. The server stays up between the programs: a fresh
# start would map COM1 to /dev/ttyS0 again over the test's own link.
echo "Creating a wine prefix in $WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1

python3 tests/win/pty_board_server.py "$wine" build-windows/tests/win/link_win_tests.exe
python3 tests/win/cli_under_wine.py "$wine" "$cli_exe" ${linux_cli:+"$linux_cli"}
echo "Windows tests passed"
