#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows programs and their installer and runs their tests under
# wine in a scratch wine prefix, on an X server of its own, each against a
# pseudo-terminal board mapped as COM1: the port layer's tests
# (link_win_tests.exe), the log store's, the window's in-process tests
# (ui_tests.exe), brevikon-cli.exe, and brevikon.exe with its installer driven
# as a person would, and the zip's folder. Called by scripts/test.sh; the
# Linux brevikon-cli, if given as $1, is the reference for what
# brevikon-cli.exe prints.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-time.sh
linux_cli=${1:-}

# The build's output is shown as it comes (the first build of Qt for Windows
# reports its progress), and kept to read the programs' paths from its end.
log=$(mktemp)
if ! bash scripts/package-windows.sh 2>&1 | tee "$log"; then
  rm -f "$log"
  exit 1
fi
setup_exe=$(tail -n 1 "$log")
zip_file=$(tail -n 2 "$log" | head -n 1)
rm -f "$log"

# The portable zip unpacks into Brevikon-<version>/ and nothing beside it.
version=$(sed -n 's/^project(Brevikon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
unpacked=$(mktemp -d)
python3 -m zipfile -e "$zip_file" "$unpacked"
if [ "$(ls -A "$unpacked")" != "Brevikon-$version" ] ||
   [ "$(LC_ALL=C ls "$unpacked/Brevikon-$version" | tr '\n' ' ')" != "LICENSE.txt brevikon-cli.exe brevikon.exe " ]; then
  echo "FAIL: the zip unpacks as: $(cd "$unpacked" && find . | sort | tr '\n' ' ')" >&2
  rm -rf "$unpacked"
  exit 1
fi
rm -rf "$unpacked"
echo "ok   the zip unpacks into Brevikon-$version/"
gui_exe=$PWD/build-windows/ui/brevikon.exe
cli_exe=$PWD/build-windows/cli/brevikon-cli.exe

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX=$(mktemp -d /tmp/brevikon-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The X server the window tests draw on; the display number is the first
# free one, as Xvfb reports it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$display_file")

# One prefix for the run. The server stays up between the programs: a fresh
# start would map COM1 to /dev/ttyS0 again over the test's own link.
echo "Creating a wine prefix in $WINEPREFIX"
start=$EPOCHREALTIME
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1
say_time "wine prefix" "$start"

timed() {  # timed NAME COMMAND...: COMMAND, then its time
  local name=$1 start=$EPOCHREALTIME
  shift
  "$@"
  say_time "$name" "$start"
}
timed "wine: the log store's tests" "$wine" build-windows/tests/win/logstore_win_tests.exe
timed "wine: the port layer's tests" \
  python3 tests/win/pty_board_server.py "$wine" build-windows/tests/win/link_win_tests.exe
# A close request during a write stops every write to come in the process,
# so the two tests that make one run in processes of their own. A board that
# hangs up while a write waits is left out here: under wine the write to the
# hung-up pseudo-terminal ends as if sent, without the failure the Linux
# port reports.
own_process="WriteWaitTest.ACloseRequestEndsAWriteThatWaits:WriteWaitTest.TenPressesDuringAWriteSendTenFramesInOrderAndNoneAfterAClose"
timed "wine: the window's tests" \
  python3 tests/win/pty_board_server.py "$wine" build-windows/tests/win/ui_tests.exe \
  "--gtest_filter=-WriteWaitTest.ABoardThatHangsUpDuringAWriteEndsIt:$own_process"
for test in ${own_process//:/ }; do
  timed "wine: the window's $test" \
    python3 tests/win/pty_board_server.py "$wine" build-windows/tests/win/ui_tests.exe \
    "--gtest_filter=$test"
done
timed "wine: brevikon-cli.exe" \
  python3 tests/win/cli_under_wine.py "$wine" "$cli_exe" ${linux_cli:+"$linux_cli"}
timed "wine: brevikon.exe and its installer" \
  python3 tests/win/window_under_wine.py "$wine" "$gui_exe" "$cli_exe" \
  build-windows/brevikon-window-wine.png "$setup_exe"
echo "Windows tests passed; the window under wine: build-windows/brevikon-window-wine.png"
