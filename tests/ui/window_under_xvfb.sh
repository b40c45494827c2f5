#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real program on an X server of its own (run under xvfb-run),
# finds its window by the caption, checks the client size, that no window
# manager may resize it and that the program centred it, and saves a
# screenshot. The program takes no command
# line: the toolkit's own options given to it must change nothing.
# Usage: window_under_xvfb.sh <brevikon binary> <screenshot.png>
set -eu
prog=$1
shot=$2

# The toolkit's own options are not the program's: a usage error (status 2)
# before any window; the toolkit is handed only the program's name.
status=0
"$prog" -qwindowtitle Other -qwindowgeometry 300x100+0+0 -reverse 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "toolkit options: status $status, not 2"; exit 1; }

"$prog" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Brevikon \(v0\.9 ' | head -n 1)
[ -n "$wid" ] || { echo "no window"; exit 1; }

info=$(xwininfo -id "$wid")
field() { printf '%s\n' "$info" | sed -n "s/^ *$1: *\(-\{0,1\}[0-9]*\).*/\1/p"; }
w=$(field Width); h=$(field Height)
x=$(field 'Absolute upper-left X'); y=$(field 'Absolute upper-left Y')
root=$(xwininfo -root)
sw=$(printf '%s\n' "$root" | sed -n 's/^ *Width: *\([0-9]*\).*/\1/p')
sh=$(printf '%s\n' "$root" | sed -n 's/^ *Height: *\([0-9]*\).*/\1/p')

title=$(xdotool getwindowname "$wid")
echo "window $wid \"$title\" ${w}x${h}+${x}+${y} on ${sw}x${sh}"

fail=0
[ "$title" = "Brevikon (v0.9 от 05.02.2021г.)" ] || { echo "caption: $title"; fail=1; }
[ "$w" -eq 553 ] && [ "$h" -eq 241 ] || { echo "client size ${w}x${h}, want 553x241"; fail=1; }
# No window manager runs here, so the frame is the client area itself.
ex=$(( (sw - 553) / 2 )); ey=$(( (sh - 241) / 2 ))
[ "$x" -eq "$ex" ] && [ "$y" -eq "$ey" ] || { echo "placed at $x,$y, want $ex,$ey"; fail=1; }

# A window manager may not resize the frame: the least and the largest size
# the window asks for are its own.
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
printf '%s\n' "$hints" | grep -q 'minimum size: 553 by 241' &&
  printf '%s\n' "$hints" | grep -q 'maximum size: 553 by 241' ||
  { echo "the frame can be resized: $hints"; fail=1; }

sleep 1  # let the first paint land
import -window root "$shot"
convert "$shot" -crop "553x241+${x}+${y}" +repage "${shot%.png}-window.png"

kill -0 "$pid" || { echo "program ended early"; fail=1; }
exit $fail
