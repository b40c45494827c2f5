#!/usr/bin/env python3
"""brevikon-cli.exe under wine: against a pseudo-terminal board mapped as COM1
of the wine prefix, with a missing port, and (given the Linux brevikon-cli)
printing exactly what the Linux program prints.

usage: cli_under_wine.py WINE CLI_EXE [LINUX_CLI]   (WINEPREFIX must be set)
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_board_server import Board  # noqa: E402

failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + detail))
    if not condition:
        failures.append(name)


def env():
    # Wine reads the Unix command line in the locale's character set.
    return dict(os.environ, LC_ALL="C.UTF-8")


def run(command, timeout=60):
    return subprocess.run(command, capture_output=True, timeout=timeout, env=env())


def send_and_listen(wine, exe):
    board = Board(os.environ["WINEPREFIX"])
    got = {}

    def play():
        frame = b""
        end = time.monotonic() + 20
        while not frame.endswith(b"\r") and time.monotonic() < end:
            frame += board.receive(64, 200)
        got["frame"] = frame
        got["extra"] = board.receive(1, 100)
        # The reply in two pieces, and a second line split in the middle.
        board.send(b"O")
        time.sleep(0.03)
        board.send(b"K\rER")
        time.sleep(0.03)
        board.send(b"R\r")

    player = threading.Thread(target=play)
    player.start()
    result = run([wine, exe, "--port", "COM1", "--listen", "500", "RNUM", "3", "42"])
    player.join()
    check("the board gets the frame's exact bytes", got.get("frame") == b":0Frn3=42*90\r", repr(got.get("frame")))
    check("nothing else goes on the line", got.get("extra") == b"", repr(got.get("extra")))
    check("--port COM1 prints the frame's line and the replies",
          result.returncode == 0 and result.stdout == b":0Frn3=42*90[0D]\nOK[0D]\nERR[0D]\n",
          "status %d, output %r, errors %r" % (result.returncode, result.stdout, result.stderr))


def missing_port(wine, exe):
    result = run([wine, exe, "--port", "COM9", "RNUM", "3", "42"])
    check("a missing port ends with status 1 and the system's error number",
          result.returncode == 1 and b"Unable to open com port (win error code: 2)" in result.stderr,
          "status %d, errors %r" % (result.returncode, result.stderr))


def same_as_linux(wine, exe, linux):
    cases = [
        ["RNUM", "3", "42"],
        ["--wire", "RNUM", "3", "42"],
        ["--proto", "ZARVO_CRC16", "RSTR", "1", "0", "Привет"],
        ["--wire", "--proto", "NONE", "--addr", "0x1F", "RSTR", "2", "1", "Табло №1"],
        ["--time", "2024-02-29 23:59:59", "DT"],
        ["--bright", "40", "Bright"],
        ["--help"],
        ["BOGUS"],
        ["--listen", "10", "RNUM"],
    ]
    for args in cases:
        windows = run([wine, exe] + args)
        native = run([linux] + args)
        check("prints as on Linux: " + " ".join(args),
              (windows.returncode, windows.stdout, windows.stderr) == (native.returncode, native.stdout, native.stderr),
              "Windows %r, Linux %r" % ((windows.returncode, windows.stdout[:200], windows.stderr[:200]),
                                        (native.returncode, native.stdout[:200], native.stderr[:200])))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    wine, exe = sys.argv[1], sys.argv[2]
    send_and_listen(wine, exe)
    missing_port(wine, exe)
    if len(sys.argv) > 3:
        same_as_linux(wine, exe, sys.argv[3])
    if failures:
        sys.exit("brevikon-cli.exe under wine: %d check(s) failed" % len(failures))


if __name__ == "__main__":
    main()
