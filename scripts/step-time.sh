#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The time a step of a script took, for the scripts that build and test.
# Sourced.
#
# seconds_since START: the seconds, to a tenth, since START (an
#   $EPOCHREALTIME taken before the step; the locale's decimal point is
#   taken out).
# say_time NAME START: "==> NAME: N s" on standard error.

seconds_since() {
  local now=${EPOCHREALTIME//[!0-9]/} then=${1//[!0-9]/}
  printf '%d.%d' $(( (10#$now - 10#$then) / 1000000 )) $(( (10#$now - 10#$then) / 100000 % 10 ))
}

say_time() {
  echo "==> $1: $(seconds_since "$2") s" >&2
}
