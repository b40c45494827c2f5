#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Ports behind the network against the pseudo-terminal they serve, with
Debian's ser2net on loopback as the gateway:

  scan   brevikon-cli scan of 0 to 255 against a bus of 8 virtual boards, on
         the board's pseudo-terminal and through ser2net (rfc2217:// and
         tcp://): the time each took, the ratio to the pseudo-terminal's, and
         whether each found exactly the bus;
  flood  LINES lines of 100 bytes written as fast as a pseudo-terminal takes
         them, into brevikon-cli monitor, directly and through ser2net: MB/s
         until monitor has printed the last line, and that every line came.

    python3 bench/net_bench.py BOARD CLI [--runs N] [--lines LINES]

BOARD and CLI are the paths of brevikon-board and brevikon-cli (in a build:
build/board/brevikon-board, build/cli/brevikon-cli). Not part of the tests.
"""
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

BUS = [1, 2, 5, 6, 7, 8, 15, 200]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


class Gateway:
    """ser2net serving `device` through both accepters."""

    def __init__(self, device, line="115200n81"):
        self.dir = tempfile.mkdtemp(prefix="brevikon-net-bench-")
        self.rfc2217, self.tcp = free_port(), free_port()
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as out:
            for name, accepter in (("t", "telnet(rfc2217),tcp,127.0.0.1,%d" % self.rfc2217),
                                   ("r", "tcp,127.0.0.1,%d" % self.tcp)):
                out.write("connection: &%s\n  accepter: %s\n  connector: serialdev,%s,%s,local\n"
                          % (name, accepter, device, line))
        self.proc = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P",
                                      os.path.join(self.dir, "pid")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while not (listening(self.rfc2217) and listening(self.tcp)):
            if time.monotonic() > end:
                sys.exit("ser2net does not listen")
            time.sleep(0.01)

    def names(self):
        return [("rfc2217", "rfc2217://127.0.0.1:%d" % self.rfc2217), ("tcp", "tcp://127.0.0.1:%d" % self.tcp)]

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def scan(board, cli, runs):
    work = tempfile.mkdtemp(prefix="brevikon-net-bench-")
    link = os.path.join(work, "ttyBus")
    proc = subprocess.Popen([board, "--addr", ",".join(map(str, BUS)), "--link", link, "--quiet"])
    while not os.path.exists(link):
        time.sleep(0.01)
    gateway = Gateway(link, "9600n81")
    try:
        for _ in range(runs):
            base = None
            for what, port in [("pty", link)] + gateway.names():
                began = time.monotonic()
                run = subprocess.run([cli, "--port", port, "--json", "scan"], capture_output=True, text=True)
                took = time.monotonic() - began
                found = sorted(int(l.split(",")[0].split(":")[1]) for l in run.stdout.splitlines()
                               if l.startswith('{"addr"'))
                base = base or took
                print("scan 0-255 %-8s %6.2f s  %.2fx  %s" % (what, took, took / base,
                      "found the bus" if found == BUS and run.returncode == 0 else "WRONG: %r" % found))
                # ser2net lets the device go a moment after the client.
                time.sleep(0.5)
    finally:
        gateway.close()
        proc.terminate()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def flood(cli, lines):
    line = b"A" * 99 + b"\r"
    data = line * lines
    master, slave = pty.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    gateway = Gateway(device)
    try:
        for what, port in [("pty", device)] + gateway.names():
            proc = subprocess.Popen([cli, "--port", port, "--baud", "115200", "monitor"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Until the monitor (and for a gateway, ser2net) holds the line raw.
            end = time.monotonic() + 10
            while time.monotonic() < end:
                attrs = tty.tcgetattr(master)
                if not (attrs[0] & tty.ICRNL):
                    break
                time.sleep(0.001)
            time.sleep(0.5)
            began = time.monotonic()

            def feed():
                view = memoryview(data)
                while view:
                    view = view[os.write(master, view[:65536]):]

            writer = threading.Thread(target=feed)
            writer.start()
            got = 0
            while got < lines:
                chunk = proc.stdout.read1(1 << 20)
                if not chunk:
                    break
                got += chunk.count(b"\n")
            took = time.monotonic() - began
            writer.join()
            proc.terminate()
            proc.wait()
            print("flood %d lines %-8s %6.2f MB/s  %s" % (lines, what, len(data) / took / 1e6,
                  "every line came" if got == lines else "LOST: %d of %d" % (got, lines)))
            time.sleep(0.5)
    finally:
        gateway.close()
        os.close(master)
        os.close(slave)


def main():
    args = sys.argv[1:]
    runs, lines = 1, 50000
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if "--lines" in args:
        i = args.index("--lines")
        lines = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    board, cli = args
    scan(board, cli, runs)
    flood(cli, lines)


if __name__ == "__main__":
    main()
