#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""brevikon-cli.exe under wine: against a pseudo-terminal board mapped as COM1
of the wine prefix, with a missing port, a port another program holds, a
rate and an RS-485 mode the port cannot take, every spelling of a port
another brevikon-cli.exe holds, a report another run holds, a script, its report and a saved log under
Cyrillic names in Cyrillic folders, Ctrl+C during a write the board holds up,
the port list, ports behind ser2net (a frame, a scan, a refused connection),
and (given the Linux brevikon-cli) printing exactly what the Linux program
prints.

usage: cli_under_wine.py WINE CLI_EXE [LINUX_CLI]   (WINEPREFIX must be set)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from xml.etree import ElementTree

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


def stopped_by_ctrl_c(wine, exe):
    # Wine hands a SIGINT to the console control handlers as Ctrl+C.
    board = Board(os.environ["WINEPREFIX"])
    process = subprocess.Popen([wine, exe, "--port", "COM1", "--listen", "20000", "RNUM", "3", "42"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    frame = b""
    end = time.monotonic() + 20
    while not frame.endswith(b"\r") and time.monotonic() < end:
        frame += board.receive(64, 200)
    board.send(b"OK\r")
    time.sleep(0.5)
    start = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    took = time.monotonic() - start
    check("Ctrl+C ends listening at once, the port closed, with status 130",
          process.returncode == 130 and took < 5 and out == b":0Frn3=42*90[0D]\nOK[0D]\n",
          "status %s after %.1f s, output %r, errors %r" % (process.returncode, took, out, err))


def script_session(wine, exe):
    # A script from standard input: send, expect the board's answer, send
    # again under CRC-16, expect again.
    board = Board(os.environ["WINEPREFIX"])
    got = []

    def play():
        for answer in (b"OK\r", b"OK 3\r"):
            frame = b""
            end = time.monotonic() + 20
            while not frame.endswith(b"\r") and time.monotonic() < end:
                frame += board.receive(64, 200)
            got.append(frame)
            board.send(answer)

    player = threading.Thread(target=play)
    player.start()
    script = b"RNUM 3 42\nexpect ^OK\\[0D\\]$\nproto ZARVO_CRC16\nRNG 3\nexpect \"^OK 3\\[0D\\]$\"\n"
    # With a JUnit report, put in place over an older one.
    folder = tempfile.mkdtemp(prefix="brevikon-wine-report-")
    report = os.path.join(folder, "report.xml")
    with open(report, "w") as old:
        old.write("an older report")
    result = subprocess.run([wine, exe, "--port", "COM1", "--junit", "Z:" + report.replace("/", "\\"),
                             "script", "-"], input=script, capture_output=True, timeout=60, env=env())
    player.join()
    check("a script session sends, expects the answer and sends again",
          result.returncode == 0 and got == [b":0Frn3=42*90\r", b":0Frng3*D6FD\r"],
          "status %d, frames %r, output %r, errors %r" % (result.returncode, got, result.stdout, result.stderr))
    try:
        suite = ElementTree.parse(report).getroot().find("testsuite")
        counts = {key: suite.get(key) for key in ("tests", "failures", "errors")}
    except (ElementTree.ParseError, AttributeError, OSError) as error:
        counts = repr(error)
    check("its JUnit report replaced the older one, and no temporary file is left",
          counts == {"tests": "2", "failures": "0", "errors": "0"} and os.listdir(folder) == ["report.xml"],
          "%r, %r" % (counts, os.listdir(folder)))
    shutil.rmtree(folder)


def one_report_one_run(wine, exe):
    """A run holds its JUnit report: a second run naming it is refused and
    leaves it as it is; once the first is killed, the file is free."""
    board = Board(os.environ["WINEPREFIX"])
    folder = tempfile.mkdtemp(prefix="brevikon-wine-hold-")
    report = os.path.join(folder, "report.xml")
    name = "Z:" + report.replace("/", "\\")
    first = subprocess.Popen([wine, exe, "--port", "COM1", "--junit", name, "script", "-"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    first.stdin.write(b"RST\nwait 600000\n")
    first.stdin.close()
    # The report is held before the first frame goes out.
    frame = first_frame(board)
    check("the holder sends its frame", frame == b":0Freboot*65\r", repr(frame))
    with open(report, "rb") as held:
        before = held.read()
    for spelling in (name, name.upper(), "Z:" + folder.replace("/", "\\") + "\\.\\REPORT.xml"):
        second = run([wine, exe, "--port", "COM1", "--junit", spelling, "script", "NUL"])
        with open(report, "rb") as after:
            now = after.read()
        check("--junit %s while another run holds it is refused and left as it was" % spelling,
              second.returncode == 1 and b"another run is writing its report there" in second.stderr
              and now == before and b"the run did not finish" in now,
              "status %d, errors %r, report %r" % (second.returncode, second.stderr, now[:200]))
    first.kill()
    first.wait(timeout=30)
    first.stdout.close()
    first.stderr.close()
    # Windows deletes the holder's lock file as it closes a killed run's handles.
    end = time.monotonic() + 20
    while os.path.exists(report + ".lock") and time.monotonic() < end:
        time.sleep(0.05)
    third = subprocess.run([wine, exe, "--port", "COM1", "--junit", name, "script", "-"],
                           input=b"RST\n", capture_output=True, timeout=60, env=env())
    check("once the holder was killed, the report is free and no lock file is left",
          third.returncode == 0 and os.listdir(folder) == ["report.xml"],
          "status %d, errors %r, files %r" % (third.returncode, third.stderr, os.listdir(folder)))
    # A file of the lock's name that the user made is held, never deleted.
    with open(report + ".lock", "wb") as mine:
        mine.write(b"the user's own")
    fourth = subprocess.run([wine, exe, "--port", "COM1", "--junit", name, "script", "-"],
                            input=b"RST\n", capture_output=True, timeout=60, env=env())
    with open(report + ".lock", "rb") as mine:
        kept = mine.read()
    check("a REPORT.lock of the user's own is left as it was",
          fourth.returncode == 0 and kept == b"the user's own"
          and sorted(os.listdir(folder)) == ["report.xml", "report.xml.lock"],
          "status %d, errors %r, lock %r, files %r" % (fourth.returncode, fourth.stderr, kept,
                                                       os.listdir(folder)))
    shutil.rmtree(folder)


def windows_texts(wine, exe):
    result = run([wine, exe, "--help"])
    check("--help names Windows' ports", result.returncode == 0 and b"COMn, or another name" in result.stdout
          and b"/dev" not in result.stdout, repr(result.stdout[:300]))
    result = run([wine, exe, "ports"])
    check("ports lists COM1 from the registry", result.returncode == 0 and b"COM1\n" in result.stdout,
          "status %d, output %r, errors %r" % (result.returncode, result.stdout, result.stderr))


def first_frame(board):
    frame = b""
    end = time.monotonic() + 20
    while not frame.endswith(b"\r") and time.monotonic() < end:
        frame += board.receive(64, 200)
    return frame


def settings_the_port_cannot_take(wine, exe):
    # Refused before anything is sent: a port failure (1) where the driver
    # says no, a usage error (2) where Windows cannot express the setting.
    board = Board(os.environ["WINEPREFIX"])
    cases = [
        (["--rs485"], 1, [b"Unable to set RS-485 mode (win error code: 50)", b"run without --rs485"]),
        (["--rs485=rx-during-tx"], 1, [b"Unable to set RS-485 mode (win error code: 50)"]),
        (["--baud", "14400"], 1,
         [b"SetCommState function failed: the device did not take 14400 bit/s; it runs at 38400 bit/s"
          b" (win error code: 87)"]),
        (["--baud", "256000"], 1, [b"did not take 256000 bit/s"]),
        (["--rs485=delay-before=5"], 2, [b"no delays", b"(try --help)"]),
        (["--rs485=rts-on-send=0,rts-after-send=1"], 2, [b"RTS_CONTROL_TOGGLE"]),
    ]
    for args, status, texts in cases:
        result = run([wine, exe, "--port", "COM1"] + args + ["RST"])
        sent = board.receive(1, 300)
        check("%s: status %d, nothing sent" % (" ".join(args), status),
              result.returncode == status and result.stdout == b"" and sent == b""
              and all(t in result.stderr for t in texts),
              "status %d, output %r, errors %r, sent %r" % (result.returncode, result.stdout, result.stderr, sent))


# Every way of writing COM1 that Windows opens as COM1 (tests/win/window_under_wine.py
# uses them too).
COM1_SPELLINGS = ["COM1", "com1", "Com1", "COM1:", "\\\\.\\COM1", "\\\\.\\com1", "\\\\?\\COM1",
                  "//./COM1", "//?/com1", "\\\\./COM1", "\\??\\COM1", "\\\\.\\Global\\COM1",
                  "COM1.", "COM1 ", "\\\\.\\COM1.", "\\\\.\\x\\..\\COM1", "//./com1/.",
                  "\\\\.\\.\\COM1"]


def refused_spellings(wine, exe, board, holder):
    """brevikon-cli.exe with each spelling of COM1 while HOLDER holds it: refused
    with status 1, the port named as given and the reason in words; nothing sent."""
    for name in COM1_SPELLINGS:
        result = run([wine, exe, "--port", name, "RST"])
        sent = board.receive(1, 200)
        expected = (name + ": Unable to open com port (win error code: 5): in use by another program").encode()
        check("%s holds COM1: --port %s is refused" % (holder, name),
              result.returncode == 1 and expected in result.stderr and sent == b"",
              "status %d, errors %r, sent %r" % (result.returncode, result.stderr, sent))


def second_program_refused(wine, exe):
    board = Board(os.environ["WINEPREFIX"])
    # The holder names the port in a spelling of its own.
    first = subprocess.Popen([wine, exe, "--port", "//./com1", "--listen", "600000", "RNUM", "3", "42"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    frame = first_frame(board)
    check("brevikon-cli.exe holds the port as //./com1", frame == b":0Frn3=42*90\r", repr(frame))
    refused_spellings(wine, exe, board, "brevikon-cli.exe")
    board.send(b"OK\r")
    time.sleep(0.5)
    first.send_signal(signal.SIGINT)
    try:
        out, err = first.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        first.kill()
        out, err = first.communicate()
    check("the holder got its whole reply", out == b":0Frn3=42*90[0D]\nOK[0D]\n", "%r %r" % (out, err))
    third = run([wine, exe, "--port", "COM1", "--listen", "0", "RST"])
    check("once the holder has closed, the port opens", third.returncode == 0 and first_frame(board) == b":0Freboot*65\r",
          "status %d, errors %r" % (third.returncode, third.stderr))


def windows_path(prefix, path):
    """The Windows name (C:\\...) of PATH under the prefix's drive C."""
    relative = os.path.relpath(path, os.path.join(prefix, "drive_c"))
    return "C:\\" + relative.replace("/", "\\")


def files_under_non_ascii_names(wine, exe, linux):
    """A script, its JUnit report and a saved log under Cyrillic (and other
    non-ASCII) names in Cyrillic folders."""
    prefix = os.environ["WINEPREFIX"]
    top = os.path.join(prefix, "drive_c", "Проверка стенда")
    scripts = os.path.join(top, "сценарии ☃")
    reports = os.path.join(top, "отчёты 😀")
    os.makedirs(scripts)
    os.makedirs(reports)
    try:
        script = os.path.join(scripts, "табло №1.script")
        with open(script, "wb") as f:
            f.write(b"RNUM 3 42\nexpect ^OK\\[0D\\]$\n")
        report = os.path.join(reports, "отчёт Ω.xml")
        board = Board(prefix)
        got = {}

        def play():
            got["frame"] = first_frame(board)
            board.send(b"OK\r")

        player = threading.Thread(target=play)
        player.start()
        result = run([wine, exe, "--port", "COM1", "--junit", windows_path(prefix, report),
                      "script", windows_path(prefix, script)])
        player.join()
        check("a script under a Cyrillic name in a Cyrillic folder runs",
              result.returncode == 0 and got.get("frame") == b":0Frn3=42*90\r",
              "status %d, frame %r, errors %r" % (result.returncode, got.get("frame"), result.stderr))
        try:
            suite = ElementTree.parse(report).getroot().find("testsuite")
            counts = {key: suite.get(key) for key in ("tests", "failures", "errors")}
        except (ElementTree.ParseError, AttributeError, OSError) as error:
            counts = repr(error)
        check("its JUnit report is written under a Cyrillic name in a Cyrillic folder",
              counts == {"tests": "1", "failures": "0", "errors": "0"} and os.listdir(reports) == ["отчёт Ω.xml"],
              "%r, %r" % (counts, os.listdir(reports)))

        log = os.path.join(scripts, "журнал сессии.log")
        with open(log, "wb") as f:
            f.write(b":0Frn3=42*90[0D]\nOK[0D]\n")
        result = run([wine, exe, "script-from", windows_path(prefix, log)])
        expected = b"addr 15\nproto ZARVO_CS8\nRNUM 3 42\nexpect ^OK\\[0D\\]$\n"
        check("script-from reads a saved log under a Cyrillic name",
              result.returncode == 0 and result.stdout.endswith(expected),
              "status %d, output %r, errors %r" % (result.returncode, result.stdout, result.stderr))
        if linux:
            native = run([linux, "script-from", log])
            check("script-from prints from it what Linux prints", (result.returncode, result.stdout) ==
                  (native.returncode, native.stdout), "Windows %r, Linux %r" % (result.stdout, native.stdout))

        result = run([wine, exe, "script-from", windows_path(prefix, scripts)])
        check("a folder given as the log is named as a folder, as on Linux",
              result.returncode == 2 and (windows_path(prefix, scripts) + ": cannot read the log: Is a directory")
              .encode() in result.stderr, "status %d, errors %r" % (result.returncode, result.stderr))

        missing = windows_path(prefix, os.path.join(scripts, "нет такого.script"))
        result = run([wine, exe, "--port", "COM1", "script", missing])
        check("a missing script under a Cyrillic name is named in the message",
              result.returncode == 2 and (missing + ": cannot read the script: No such file or directory").encode()
              in result.stderr, "status %d, errors %r" % (result.returncode, result.stderr))
    finally:
        shutil.rmtree(top)


def ctrl_c_during_a_held_up_write(wine, exe):
    # The board stops reading: the frame's write would wait 1000 ms + 100 ms
    # a byte (21 s here); Ctrl+C ends it at once.
    board = Board(os.environ["WINEPREFIX"])
    board.stop_reading()
    process = subprocess.Popen([wine, exe, "--port", "COM1", "RSTR", "1", "0", "x" * 200],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    time.sleep(4)
    start = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    took = time.monotonic() - start
    board.resume()
    check("Ctrl+C during a write the board holds up ends it at once with status 130",
          process.returncode == 130 and took < 5,
          "status %s after %.1f s, output %r, errors %r" % (process.returncode, took, out[:100], err))


def ports_in_number_order(wine, exe):
    # COM2 and COM10 beside COM1, each a pseudo-terminal in dosdevices and a
    # value under SERIALCOMM, as wine's mount manager maps a port it finds.
    prefix = os.environ["WINEPREFIX"]
    key = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
    ptys = []
    for n in (10, 2):
        master, slave = os.openpty()
        ptys += [master, slave]
        link = os.path.join(prefix, "dosdevices", "com%d" % n)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        run([wine, "reg", "add", key, "/v", "\\Device\\BrevikonTest%d" % n, "/t", "REG_SZ",
             "/d", "COM%d" % n, "/f"])
    try:
        result = run([wine, exe, "ports"])
        listed = [p for p in result.stdout.decode("ascii", "replace").split("\n") if p in ("COM1", "COM2", "COM10")]
        check("ports lists COM1, COM2, COM10 in that order",
              result.returncode == 0 and listed == ["COM1", "COM2", "COM10"],
              "status %d, output %r" % (result.returncode, result.stdout))
    finally:
        for n in (10, 2):
            run([wine, "reg", "delete", key, "/v", "\\Device\\BrevikonTest%d" % n, "/f"])
            os.unlink(os.path.join(prefix, "dosdevices", "com%d" % n))
        for fd in ptys:
            os.close(fd)


def same_as_linux(wine, exe, linux):
    cases = [
        ["RNUM", "3", "42"],
        ["--wire", "RNUM", "3", "42"],
        ["--proto", "ZARVO_CRC16", "RSTR", "1", "0", "Привет"],
        ["--wire", "--proto", "NONE", "--addr", "0x1F", "RSTR", "2", "1", "Табло №1"],
        ["--time", "2024-02-29 23:59:59", "DT"],
        ["--time", "1999-12-31 23:59:59", "DT"],
        ["RSTR", "1", "0", "снег ☃"],
        ["RNUM", "3", "\u00a042"],
        ["--bright", "40", "Bright"],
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


class Ser2netLine:
    """A pseudo-terminal line served by Debian's ser2net (the test's own child,
    its own configuration) through a telnet(rfc2217) and a raw TCP accepter on
    127.0.0.1; the board at address 0F on the line answers "OK" to any frame
    of its own, "\xff" included in a reply to show IAC undoubled."""

    def __init__(self):
        import pty
        import socket
        import tty
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.dir = tempfile.mkdtemp(prefix="brevikon-ser2net-")
        ports = []
        for _ in range(2):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                ports.append(probe.getsockname()[1])
        self.rfc2217, self.tcp = ports
        name = os.ttyname(self.slave)
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as out:
            out.write("connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                      "  connector: serialdev,%s,9600n81,local\n"
                      "connection: &raw\n  accepter: tcp,127.0.0.1,%d\n"
                      "  connector: serialdev,%s,9600n81,local\n" % (self.rfc2217, name, self.tcp, name))
        self.proc = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P",
                                      os.path.join(self.dir, "pid")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.frames = []
        self.stop = False
        for port in ports:
            self._wait_listening(port)
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    @staticmethod
    def _wait_listening(port):
        # A fact, not a connection: the port in /proc/net/tcp as listening.
        end = time.monotonic() + 20
        while time.monotonic() < end:
            with open("/proc/net/tcp") as table:
                for line in table.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                        return
            time.sleep(0.01)
        raise RuntimeError("ser2net does not listen on %d" % port)

    def _answer(self):
        import select
        pending = b""
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                pending += os.read(self.master, 4096)
            except OSError:
                return
            while b"\r" in pending:
                frame, pending = pending.split(b"\r", 1)
                self.frames.append(frame)
                if frame.startswith(b":0F"):
                    os.write(self.master, b"OK\xff\r")

    def close(self):
        self.stop = True
        self.proc.kill()
        self.proc.wait()
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.dir, ignore_errors=True)


def through_ser2net(wine, exe):
    """brevikon-cli.exe on ports behind the network: wine's sockets are the
    system's, so ser2net on the same machine is a real gateway."""
    # A line of its own for each client: ser2net lets the device go some
    # time after a client has left, and turns away one that comes before.
    for scheme in ("rfc2217", "tcp"):
        line = Ser2netLine()
        try:
            port = line.rfc2217 if scheme == "rfc2217" else line.tcp
            result = run([wine, exe, "--port", "%s://127.0.0.1:%d" % (scheme, port), "RNUM", "3", "42"])
            check("a single frame over %s:// gets its reply" % scheme,
                  result.returncode == 0 and result.stdout == b":0Frn3=42*90[0D]\nOK\xd1\x8f[0D]\n",
                  "%r %r" % (result.stdout, result.stderr))
        finally:
            line.close()
    line = Ser2netLine()
    try:
        result = run([wine, exe, "--port", "rfc2217://127.0.0.1:%d" % line.rfc2217,
                      "--from", "0", "--to", "31", "--expect", "^OK", "--json", "scan"], timeout=120)
        found = [l for l in result.stdout.splitlines() if l.startswith(b'{"addr"')]
        check("a scan over rfc2217:// finds exactly the board behind the gateway",
              result.returncode == 0 and len(found) == 1 and found[0].startswith(b'{"addr": 15,'),
              "%r %r" % (result.stdout, result.stderr))
        closed = line.tcp
    finally:
        line.close()
    result = run([wine, exe, "--port", "tcp://127.0.0.1:%d" % closed, "RNUM", "3", "42"])
    check("a refused connection names the host and ends with status 1",
          result.returncode == 1 and b"cannot connect to 127.0.0.1:%d" % closed in result.stderr,
          "%r %r" % (result.stdout, result.stderr))

def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    wine, exe = sys.argv[1], sys.argv[2]
    send_and_listen(wine, exe)
    missing_port(wine, exe)
    stopped_by_ctrl_c(wine, exe)
    script_session(wine, exe)
    one_report_one_run(wine, exe)
    windows_texts(wine, exe)
    settings_the_port_cannot_take(wine, exe)
    second_program_refused(wine, exe)
    files_under_non_ascii_names(wine, exe, sys.argv[3] if len(sys.argv) > 3 else None)
    ctrl_c_during_a_held_up_write(wine, exe)
    ports_in_number_order(wine, exe)
    through_ser2net(wine, exe)
    if len(sys.argv) > 3:
        same_as_linux(wine, exe, sys.argv[3])
    if failures:
        sys.exit("brevikon-cli.exe under wine: %d check(s) failed" % len(failures))


if __name__ == "__main__":
    main()
