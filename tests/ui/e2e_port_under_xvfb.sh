#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on an X server of its own (run under xvfb-run) with a
# virtual serial port: socat makes a pseudo-terminal pair, one end linked as
# /dev/ttyBrevikonTest<pid> (so the port list offers it), the other as the
# board's end. The port is chosen in the setup dialog with the keyboard,
# opened, a command button is clicked with the mouse; the board must receive
# the frame, and its reply is left in a screenshot. Last, SIGTERM must end
# the program as its close box would, the port's settings put back.
# Usage: e2e_port_under_xvfb.sh <brevikon binary> <screenshot.png>
# Exit status 77: skipped (no writable /dev, or a tool is missing).
set -eu
prog=$1
shot=$2

[ -w /dev ] || { echo "SKIP: /dev is not writable"; exit 77; }
for tool in socat xdotool xwininfo import convert od; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

port=/dev/ttyBrevikonTest$$
work=$(mktemp -d)
board=$work/board
socat_pid=
prog_pid=
cleanup() {
    [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null || true
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
    [ -n "$socat_pid" ] && wait "$socat_pid" 2>/dev/null || true
    rm -f "$port"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

socat pty,raw,echo=0,link="$port" pty,raw,echo=0,link="$board" 2>"$work/socat.log" &
socat_pid=$!
i=0
until [ -e "$port" ] && [ -e "$board" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "socat made no ports"; cat "$work/socat.log"; exit 1; }
    sleep 0.05
done
settings_before=$(stty -F "$port" -g)

# In the sanitizer build the program's own end is checked for leaks too;
# the desktop bus library keeps a buffer for the life of the process.
printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp" "$prog" &
prog_pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brevikon \(v0\.9 ' | head -n 1)
[ -n "$wid" ] || { echo "no window"; exit 1; }
xdotool windowfocus --sync "$wid"
info=$(xwininfo -id "$wid")
field() { printf '%s\n' "$info" | sed -n "s/^ *$1: *\(-\{0,1\}[0-9]*\).*/\1/p"; }
x=$(field 'Absolute upper-left X')
y=$(field 'Absolute upper-left Y')

# The focus starts on "Config": Enter opens the setup dialog.
xdotool key Return
dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^Setup$' | head -n 1)
[ -n "$dlg" ] || { echo "no setup dialog"; exit 1; }
xdotool windowfocus --sync "$dlg"
# The port list has the focus; typing a name picks the item it begins, and
# Enter presses OK.
xdotool type --delay 60 "$port"
sleep 0.5
dinfo=$(xwininfo -id "$dlg")
dfield() { printf '%s\n' "$dinfo" | sed -n "s/^ *$1: *\(-\{0,1\}[0-9]*\).*/\1/p"; }
import -window root "$work/root.png"
convert "$work/root.png" -crop "$(dfield Width)x$(dfield Height)+$(dfield 'Absolute upper-left X')+$(dfield 'Absolute upper-left Y')" \
    +repage "${shot%.png}-setup.png"
xdotool key Return
i=0
while xdotool search --onlyvisible --name '^Setup$' >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "the setup dialog stays open"; exit 1; }
    sleep 0.05
done

# Whether the program holds the port open.
holds_port() {
    target=$(readlink -f "$port")
    for fd in /proc/"$prog_pid"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$target" ] && return 0
    done
    return 1
}

# The focus is back on "Config": Tab to "Open", Space presses it; then
# until the program has the port open (up to 30 s).
xdotool windowfocus --sync "$wid"
xdotool key Tab space
i=0
until holds_port; do
    i=$((i + 1))
    [ $i -le 600 ] || { echo "the program did not open $port"; exit 1; }
    sleep 0.05
done

# The board listens; then RNUM (client 176,48, 65x17) is clicked.
expect_body=':0Frn0=0*'
sum=$(printf '%s' "$expect_body" | od -An -tu1 | tr -s ' ' '\n' | awk 'NF { s += $1 } END { printf "%02X", s % 256 }')
expect="$expect_body$sum"
# The board's end is open before the click (here, not in the reader, which
# may start later), so nothing sent can pass it by.
exec 3<"$board"
timeout 30 head -c $((${#expect} + 1)) <&3 >"$work/frame" &
reader=$!
xdotool mousemove --sync $((x + 176 + 32)) $((y + 48 + 8)) click 1
wait "$reader" || true
exec 3<&-
got=$(od -An -c "$work/frame" | tr -s ' ')
want=$(printf '%s\r' "$expect" | od -An -c | tr -s ' ')
fail=0
if [ "$got" != "$want" ]; then
    echo "the board got [$got], want [$want]"
    fail=1
else
    echo "the board got the frame $expect<CR>"
fi

# The board answers "OK" and "Привет" in Windows-1251.
printf 'OK\r\317\360\350\342\345\362\r' >"$board"
sleep 1
import -window root "$shot"
convert "$shot" -crop "553x241+${x}+${y}" +repage "${shot%.png}-window.png"
echo "screenshot: ${shot%.png}-window.png"

kill -0 "$prog_pid" || { echo "program ended early"; fail=1; }
# The port must still be the one chosen: the program holds it open.
if [ -d /proc/"$prog_pid"/fd ]; then
    holds_port || { echo "the program does not hold $port open"; fail=1; }
fi

# SIGTERM closes the window as its close box would: exit status 0, and the
# port has the settings back that it had before the program opened it.
kill -TERM "$prog_pid"
status=0
wait "$prog_pid" || status=$?
prog_pid=
[ $status -eq 0 ] || { echo "after SIGTERM: exit status $status"; fail=1; }
settings_after=$(stty -F "$port" -g)
if [ "$settings_after" != "$settings_before" ]; then
    echo "the port's settings after closing: $settings_after, before opening: $settings_before"
    fail=1
fi
exit $fail
