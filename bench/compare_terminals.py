#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The same flood and paced line as brevikon_flood_bench, fed to picocom and
gtkterm for comparison (gtkterm needs an X server: run under xvfb-run).

Each program opens the slave of a fresh pseudo-terminal; this script writes
the lines into the master end. A program counts as drained when its CPU time
has not grown for a second; its CPU time comes from /proc.

    xvfb-run -a python3 bench/compare_terminals.py [flood MB] [paced SECONDS] [BENCH]

With BENCH, the path of brevikon_flood_bench, the window's own paced run
comes first, on the same X server, so the figures share one run.
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def lines(count):
    return b"".join(b"%09d\r" % i for i in range(count))


# gtkterm's settings, as it writes them itself. Without a settings file it
# writes one and says so in a modal box, and opens the port only once that
# box has been answered; with one in a home of its own it opens the port at
# once.
GTKTERMRC = """[default]
port\t= {port}
speed\t= 115200
bits\t= 8
stopbits\t= 1
parity\t= none
flow\t= none
wait_delay\t= 0
wait_char\t= -1
rs485_rts_time_before_tx\t= 30
rs485_rts_time_after_tx\t= 30
echo\t= False
crlfauto\t= False
timestamp\t= False
font\t= "Monospace 12"
term_block_cursor\t= True
term_rows\t= 80
term_columns\t= 25
term_scrollback\t= 10000
term_visual_bell\t= True
"""


def start(program, slave_name, home):
    """Starts `program` on the serial port `slave_name` with a terminal of
    its own and `home` as its home; returns its pid and the master of that
    terminal."""
    if program == "picocom":
        argv = ["picocom", "-q", "-b", "115200", slave_name]
    else:
        argv = ["gtkterm", "-p", slave_name, "-s", "115200"]
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", ".gtktermrc"), "w") as f:
            f.write(GTKTERMRC.format(port=slave_name))
    pid, term = pty.fork()
    if pid == 0:
        os.environ["HOME"] = home
        os.execvp(argv[0], argv)
    # The program's own terminal output is read and thrown away.
    def drain():
        try:
            while os.read(term, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    return pid, term


OPEN_LIMIT = 60


def wait_open(pid, program, path):
    """Waits until `pid`, running `program`, holds `path` open; returns how
    long that took, or None if it ended or OPEN_LIMIT seconds passed first.
    Until its exec the child still holds this script's descriptors, the
    slave among them."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < OPEN_LIMIT:
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) != program:
                time.sleep(0.02)
                continue
            fds = os.listdir(f"/proc/{pid}/fd")
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in fds):
                return time.monotonic() - t0
        except OSError:  # an fd closed meanwhile, or the program ended
            if not os.path.exists(f"/proc/{pid}"):
                return None
        time.sleep(0.02)
    return None


def wait_idle(pid, quiet=1.0, limit=300):
    """Waits until the CPU time of `pid` grows by at most 20 ms (a blinking
    cursor's worth) within `quiet` seconds; returns when that spell began."""
    samples = [(time.monotonic(), cpu_seconds(pid))]
    deadline = samples[0][0] + limit
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = (time.monotonic(), cpu_seconds(pid))
        samples.append(now)
        old = [s for s in samples if s[0] <= now[0] - quiet]
        if old and now[1] - old[-1][1] <= 0.02:
            return old[-1][0]
    return time.monotonic()


def write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        view = view[n:]


def run(program, mode, amount):
    master, slave = pty.openpty()
    subprocess.run(["stty", "-F", os.ttyname(slave), "raw", "-echo"], check=False)
    home = tempfile.mkdtemp(prefix="compare-terminals-")
    pid, term = start(program, os.ttyname(slave), home)
    opened = wait_open(pid, program, os.ttyname(slave))
    if opened is None:
        # gtkterm 1.2.1 opens and sets up the port, then looks it up in
        # sysfs (/sys/dev/char/MAJOR:MINOR) and closes it again, showing "No
        # open port", where it finds nothing: a pseudo-terminal has no node
        # there.
        print(f"{program} did not hold {os.ttyname(slave)} open within {OPEN_LIMIT} s: left out", flush=True)
        os.kill(pid, 15)
        os.waitpid(pid, 0)
        shutil.rmtree(home, ignore_errors=True)
        return
    print(f"{program} opened the port {opened:.2f} s after its start", flush=True)
    wait_idle(pid, quiet=0.5, limit=10)
    cpu0 = cpu_seconds(pid)
    t0 = time.monotonic()
    if mode == "flood":
        count = int(amount * 1024 * 1024 / 10)
        write_all(master, lines(count))
        end = wait_idle(pid)
        mb = count * 10 / (1024 * 1024)
        cpu = cpu_seconds(pid) - cpu0
        print(flush=True, *[f"{program} flood: {mb:.2f} MB drained until idle in {end - t0:.3f} s -> "
              f"{mb / (end - t0):.2f} MB/s; cpu {cpu:.3f} s -> {cpu / mb:.4f} s per MB"])
    else:
        period = 10 / 11520
        count = int(amount / period)
        nxt = time.monotonic()
        for i in range(count):
            os.write(master, b"%09d\r" % i)
            nxt += period
            delay = nxt - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        wall = time.monotonic() - t0
        cpu = cpu_seconds(pid) - cpu0
        print(flush=True, *[f"{program} paced at 115200 bit/s: {count} lines in {wall:.2f} s; "
              f"cpu {cpu:.3f} s -> {100 * cpu / wall:.2f} % of a core"])
    os.kill(pid, 15)
    os.waitpid(pid, 0)
    os.close(master)
    os.close(slave)
    shutil.rmtree(home, ignore_errors=True)


def run_window(bench, seconds):
    env = dict(os.environ)
    if env.get("DISPLAY"):
        env["QT_QPA_PLATFORM"] = "xcb"
    done = subprocess.run([bench, "paced", str(seconds)], env=env, capture_output=True, text=True)
    for line in done.stdout.splitlines():
        if line.startswith(("paced", "cpu")):
            print(f"brevikon {line}", flush=True)
    if done.returncode != 0:
        print(f"brevikon paced run failed ({done.returncode}): {done.stderr.strip()}", flush=True)


def main():
    flood_mb = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    paced_s = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    if len(sys.argv) > 3:
        run_window(sys.argv[3], paced_s)
    programs = [p for p in ("picocom", "gtkterm") if shutil.which(p)]
    if "gtkterm" in programs and not os.environ.get("DISPLAY"):
        print("no DISPLAY: gtkterm left out (run under xvfb-run)")
        programs.remove("gtkterm")
    for program in programs:
        run(program, "flood", flood_mb)
        run(program, "paced", paced_s)


if __name__ == "__main__":
    main()
