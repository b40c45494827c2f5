#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""brevikon-cli scan of addresses 0 to 255 against a bus of 8 virtual boards,
at each rate given: the time it took, and whether it found every board and
nothing where no board is.

    python3 bench/scan_bench.py BOARD CLI [RATE...] [--runs N]

BOARD and CLI are the paths of brevikon-board and brevikon-cli (in a build:
build/board/brevikon-board, build/cli/brevikon-cli); the rates default to
115200 and 9600. The status is 1 when a run missed a board, found one
that is not there, or did not end with status 0. A board is an address
whose object has the status "board" (a scan without statuses: every
address that answered). The scan waits at each address as its rate asks;
the board answers at once, as a pseudo-terminal carries bytes at no rate.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

BUS = [1, 2, 5, 6, 7, 8, 15, 200]


def start_board(board, link):
    proc = subprocess.Popen([board, "--addr", ",".join(map(str, BUS)), "--link", link, "--quiet"])
    for _ in range(500):
        if os.path.exists(link):
            return proc
        time.sleep(0.01)
    proc.kill()
    sys.exit("the board did not make its link")


def scan(cli, link, rate):
    began = time.monotonic()
    run = subprocess.run([cli, "--port", link, "--baud", str(rate), "--json", "scan"],
                         capture_output=True, text=True, check=False)
    took = time.monotonic() - began
    objects = [json.loads(line) for line in run.stdout.splitlines()]
    found = [o["addr"] for o in objects[:-1] if o.get("status", "board") == "board"]
    return took, objects[-1]["ms"] / 1000, found, run.returncode


def main():
    args = sys.argv[1:]
    runs = 1
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    board, cli, rates = args[0], args[1], [int(r) for r in args[2:]] or [115200, 9600]
    ok = True
    with tempfile.TemporaryDirectory() as scratch:
        link = os.path.join(scratch, "ttyBus")
        proc = start_board(board, link)
        try:
            print(f"{'rate':>7} {'run':>3} {'wall s':>7} {'scan s':>7} {'found':>5}  result")
            for rate in rates:
                for n in range(1, runs + 1):
                    wall, own, found, status = scan(cli, link, rate)
                    missed = sorted(set(BUS) - set(found))
                    ghosts = sorted(set(found) - set(BUS))
                    right = not missed and not ghosts and status == 0
                    ok = ok and right
                    result = "every board, nothing else" if right else \
                        f"missed {missed}, not there {ghosts}, status {status}"
                    print(f"{rate:>7} {n:>3} {wall:>7.2f} {own:>7.2f} {len(found):>5}  {result}")
        finally:
            proc.terminate()
            proc.wait()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
