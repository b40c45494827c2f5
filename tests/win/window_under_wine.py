#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""brevikon.exe under wine on an X server, driven as a person would.

usage: window_under_wine.py WINE BREVIKON_EXE BREVIKON_CLI_EXE SCREENSHOT [SETUP_EXE]

With a pseudo-terminal board mapped as COM1 of the wine prefix: the window's
client size, a frame no window manager may resize, and a screenshot; Open lights the lamp; the RNUM button sends its
frame byte for byte; the board's reply is in the log, copied out with Ctrl+A,
Ctrl+C through the X clipboard; a hang-up darkens the lamp; WM_CLOSE ends the
program with status 0 and gives the port back (brevikon-cli.exe then opens
it). With SETUP_EXE: the installer installs silently, the installed program
starts; while the installed window or brevikon-cli.exe runs, uninstall.exe /S
and the silent installer fail with a non-zero status and change nothing
(programs, uninstaller, Start menu and Add/Remove Programs entries all stay
as they were); once they have ended, uninstall.exe /S removes everything the
installer put in place. An installation into a second folder replaces the
first; one into a third is refused while a program of the second runs; the
uninstaller of a copy made by hand removes the copy only; the last uninstall
removes the folder the installer made above its own, not the operator's.
Every spelling of COM1 is refused to brevikon-cli.exe while the window holds
it, and the window's Open is refused while brevikon-cli.exe holds it.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_board_server import Board  # noqa: E402
from cli_under_wine import COM1_SPELLINGS  # noqa: E402

WIDTH, HEIGHT = 553, 241
OPEN = (168 + 24, 1 + 8)
LAMP = (218 + 12, -3 + 12)
RNUM = (176 + 32, 48 + 8)
LOG = (312 + 120, 200)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def exit_status(*args, timeout):
    """A program's exit status, its output left alone: a wine program may
    start the desktop process, which would keep captured output open."""
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode


def wait_for(check, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def find_window():
    out = run("xdotool", "search", "--onlyvisible", "--name", "^Brevikon").stdout.split()
    return out[0] if out else None


def geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


def size_limits(window):
    """The least and the largest size the window lets a window manager give it."""
    limits = {}
    for line in run("xprop", "-id", window, "WM_NORMAL_HINTS").stdout.splitlines():
        words = line.split()
        # "program specified minimum size: 559 by 267"
        if "minimum" in words or "maximum" in words:
            kind = "min" if "minimum" in words else "max"
            limits[kind] = (int(words[-3]), int(words[-1]))
    return limits


def click(window, point):
    run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")


def red_at(window, point):
    """The red and green of one pixel of the window."""
    g = geometry(window)
    x, y = g["X"] + point[0], g["Y"] + point[1]
    out = run("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-").stdout
    # "# ImageMagick pixel enumeration: ..." then "0,0: (R,G,B)  #RRGGBB  srgb(...)"
    hexcolour = out.strip().splitlines()[-1].split("#")[1][:6]
    return int(hexcolour[0:2], 16), int(hexcolour[2:4], 16)


def lamp_lit(window):
    red, green = red_at(window, LAMP)
    return red > 200 and green < 120


def lamp_dark(window):
    red, green = red_at(window, LAMP)
    return red < 170


def start(wine, exe):
    return subprocess.Popen([wine, exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def close_by_wm_close(wine, process):
    # taskkill without /F asks every window of the program to close (WM_CLOSE).
    run(wine, "taskkill", "/IM", "brevikon.exe")
    try:
        return process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("brevikon.exe did not end on WM_CLOSE")


def main_window_test(wine, exe, cli_exe, screenshot, board):
    process = start(wine, exe)
    window = wait_for(find_window, 60, "the window")
    g = geometry(window)
    if (g["WIDTH"], g["HEIGHT"]) != (WIDTH, HEIGHT):
        fail("client size %dx%d, not %dx%d" % (g["WIDTH"], g["HEIGHT"], WIDTH, HEIGHT))
    # A window manager may not resize the frame: its least and largest sizes
    # are the same.
    limits = size_limits(window)
    if "min" not in limits or limits.get("min") != limits.get("max"):
        fail("the frame can be resized: %r" % limits)
    wait_for(lambda: lamp_dark(window), 10, "the dark lamp")

    click(window, OPEN)
    wait_for(lambda: lamp_lit(window), 10, "the lamp to light")

    # While the window holds COM1, brevikon-cli.exe is refused it under
    # every spelling, the port named as given, and sends nothing.
    for name in COM1_SPELLINGS:
        out = run(wine, cli_exe, "--port", name, "RST", timeout=60)
        expected = name + ": Unable to open com port (win error code: 5): in use by another program"
        if out.returncode != 1 or expected not in out.stderr:
            fail("with the window holding COM1, --port %s: status %d, %r" % (name, out.returncode, out.stderr))
        if board.receive(1, 200) != b"":
            fail("--port %s sent to the window's board" % name)

    click(window, RNUM)
    got = board.receive(12, 10000)
    if got != b":0Frn0=0*57\r":
        fail("the board got %r" % got)
    board.send(b"OK\r")
    time.sleep(1)
    run("import", "-window", "root", screenshot)

    click(window, LOG)
    run("xdotool", "key", "--window", window, "ctrl+a", "ctrl+c")

    def copied():
        text = run("xclip", "-o", "-selection", "clipboard").stdout.replace("\r\n", "\n")
        return text if "OK[0D]" in text else None
    text = wait_for(copied, 10, "the log on the clipboard")
    if text.split("\n")[:2] != [":0Frn0=0*57[0D]", "OK[0D]"]:
        fail("the log reads %r" % text)

    board.hang_up()
    wait_for(lambda: lamp_dark(window), 10, "the lamp to go dark after the hang-up")
    click(window, OPEN)
    wait_for(lambda: lamp_lit(window), 10, "the lamp to light on the new board")

    status = close_by_wm_close(wine, process)
    if status != 0:
        fail("brevikon.exe ended with %d" % status)
    # The port is free again: another program opens it and writes.
    out = run(wine, cli_exe, "--port", "COM1", "RNUM", "1", "2", timeout=60)
    if out.returncode != 0:
        fail("brevikon-cli.exe could not use COM1 after the window: " + out.stderr)
    got = board.receive(12, 10000)
    if got != b":0Frn1=2*5A\r":
        fail("after the window the board got %r" % got)
    print("window under wine: size, lamp, frame, reply, hang-up, WM_CLOSE and the port given back")


def error_box():
    """The window's error box: a window named as the program, without the
    version the main window's title has."""
    out = run("xdotool", "search", "--onlyvisible", "--name", "^Brevikon$").stdout.split()
    return out[0] if out else None


def window_refused_while_cli_holds(wine, exe, cli_exe, board):
    """brevikon-cli.exe holds the port as \\?\com1: the window's Open of COM1
    shows the error box, the lamp stays dark, and the CLI's line is untouched."""
    holder = subprocess.Popen([wine, cli_exe, "--port", "\\\\?\\com1", "--listen", "600000", "RNUM", "5", "5"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        got = board.receive(12, 60000)
        if got != b":0Frn5=5*61\r":
            fail("the holding brevikon-cli.exe sent %r" % got)
        process = start(wine, exe)
        window = wait_for(find_window, 60, "the window")
        wait_for(lambda: lamp_dark(window), 10, "the dark lamp")
        click(window, OPEN)
        box = wait_for(error_box, 30, "the error box of a refused Open")
        run("xdotool", "key", "--window", box, "Return")
        wait_for(lambda: error_box() is None, 30, "the error box to close")
        if not lamp_dark(window):
            fail("the lamp lit on a port brevikon-cli.exe holds")
        if board.receive(1, 300) != b"":
            fail("the refused window sent something")
        board.send(b"OK\r")
        if close_by_wm_close(wine, process) != 0:
            fail("brevikon.exe did not end with status 0")
    finally:
        holder.send_signal(signal.SIGINT)
        try:
            out, _ = holder.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            holder.kill()
            out, _ = holder.communicate()
    if out != b":0Frn5=5*61[0D]\nOK[0D]\n":
        fail("the holding brevikon-cli.exe printed %r" % out)
    print("window under wine: every spelling of the port it holds refused to brevikon-cli.exe, "
          "and its Open refused while brevikon-cli.exe holds the port as \\\\?\\com1")


UNINST_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevikon"
INSTALLED_NAMES = ("brevikon.exe", "brevikon-cli.exe", "LICENSE.txt", "uninstall.exe", "uninstall.dat")
DEFAULT_FOLDER = r"C:\Program Files\Brevikon"


def uninstall(wine, folder=DEFAULT_FOLDER):
    """uninstall.exe /S of the installation in FOLDER (a Windows path), as a
    deployment calls it: its exit status, the uninstaller's own."""
    return exit_status(wine, folder + r"\uninstall.exe", "/S", timeout=180)


def uninstaller_windows():
    # Its pages and its message boxes bear its caption.
    return run("xdotool", "search", "--onlyvisible", "--name", "^Brevikon .*Uninstall").stdout.split()


def asked_again(before):
    """The uninstaller's question, a message box beside its window, when it
    is none of the windows in BEFORE."""
    new = [w for w in uninstaller_windows() if w not in before]
    return new[0] if len(new) == 1 else None


def uninstall_asking(wine):
    """The uninstaller as an operator meets it while brevikon-cli runs: past
    its first page it asks to close the program; Retry asks again while the
    program runs, Cancel stops it. The exit status of uninstall.exe."""
    process = subprocess.Popen([wine, DEFAULT_FOLDER + r"\uninstall.exe"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        page = wait_for(lambda: (uninstaller_windows() or [None])[0], 60, "the uninstaller's window")
        run("xdotool", "key", "--window", page, "Return")
        question = wait_for(lambda: asked_again([page]), 30, "the uninstaller to ask to close the program")
        run("xdotool", "key", "--window", question, "Return")  # Retry, the default button
        again = wait_for(lambda: asked_again([page, question]), 30, "the uninstaller to ask again after Retry")
        run("xdotool", "key", "--window", again, "Escape")  # Cancel
        wait_for(lambda: again not in uninstaller_windows(), 30, "the question to close")
        run("xdotool", "key", "--window", page, "Return")  # Close, on the page that says it stopped
        return process.wait(60)
    finally:
        if process.poll() is None:
            run(wine, "taskkill", "/F", "/IM", "uninstall.exe")
            process.kill()


def installation(installed, shortcut, wine):
    """What an installation consists of: each file with its size and time,
    the Start menu entry, the Add/Remove Programs entry."""
    files = {}
    for name in sorted(os.listdir(installed)) if os.path.isdir(installed) else []:
        st = os.stat(os.path.join(installed, name))
        files[name] = (st.st_size, st.st_mtime_ns)
    entry = run(wine, "reg", "query", UNINST_KEY)
    return files, os.path.isfile(shortcut), entry.stdout if entry.returncode == 0 else None


def installer_test(wine, setup, board):
    prefix = os.environ["WINEPREFIX"]
    installed = os.path.join(prefix, "drive_c", "Program Files", "Brevikon")
    shortcut = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Brevikon.lnk")

    if exit_status(wine, setup, "/S", timeout=120) != 0:
        fail("the installer failed")
    for name in INSTALLED_NAMES:
        if not os.path.isfile(os.path.join(installed, name)):
            fail("the installer left out " + name)
    if not os.path.isfile(shortcut):
        fail("no Start menu entry")
    entry = run(wine, "reg", "query", UNINST_KEY).stdout
    if "uninstall.exe" not in entry or "DisplayName" not in entry:
        fail("no Add/Remove Programs entry: " + entry)
    whole = installation(installed, shortcut, wine)

    # Each installed program running in turn: neither the uninstaller nor the
    # installer may touch the installation, and both must say they failed.
    def window():
        process = start(wine, os.path.join(installed, "brevikon.exe"))
        wait_for(find_window, 60, "the installed program's window")
        return process

    def cli():
        # It sends one frame and then listens for ten minutes.
        process = subprocess.Popen([wine, os.path.join(installed, "brevikon-cli.exe"), "--port", "COM1",
                                    "--listen", "600000", "RNUM", "7", "7"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = board.receive(12, 60000)
        if got != b":0Frn7=7*65\r":
            process.kill()
            fail("the installed brevikon-cli.exe sent %r" % got)
        return process

    def close_window(process):
        if close_by_wm_close(wine, process) != 0:
            fail("the installed program did not end with status 0")

    def end_cli(process):
        process.kill()
        process.wait(30)

    for name, begin, end in (("brevikon.exe", window, close_window), ("brevikon-cli.exe", cli, end_cli)):
        process = begin()
        status = uninstall(wine)
        if status == 0:
            fail("uninstall.exe /S ended with 0 while %s ran" % name)
        if installation(installed, shortcut, wine) != whole:
            fail("the uninstaller changed the installation while %s ran: %r" %
                 (name, installation(installed, shortcut, wine)))
        status = exit_status(wine, setup, "/S", timeout=120)
        if status == 0:
            fail("the silent installer ended with 0 while %s ran" % name)
        if installation(installed, shortcut, wine) != whole:
            fail("the installer changed the installation while %s ran" % name)
        if name == "brevikon-cli.exe":
            status = uninstall_asking(wine)
            if status == 0:
                fail("the uninstaller, cancelled while %s ran, ended with 0" % name)
            if installation(installed, shortcut, wine) != whole:
                fail("the cancelled uninstaller changed the installation")
        end(process)

    status = uninstall(wine)
    if status != 0:
        fail("uninstall.exe /S ended with %d once the programs had ended" % status)
    if os.path.exists(installed):
        fail("the uninstaller left %r" % os.listdir(installed))
    if os.path.exists(shortcut):
        fail("the Start menu entry stayed")
    if run(wine, "reg", "query", UNINST_KEY).returncode == 0:
        fail("the Add/Remove Programs entry stayed")
    print("installer under wine: silent install, Start menu, Add/Remove Programs, start; "
          "with the window or brevikon-cli running, uninstall.exe /S and install fail and change nothing, "
          "and the uninstaller asks again on Retry; then uninstall.exe /S removes everything")


def one_installation_at_a_time(wine, setup):
    """Installs into two folders and a copy made by hand: one installation at
    a time, never an orphan; each uninstaller removes its own folder, the
    folders its installation made, and only its own entries."""
    prefix = os.environ["WINEPREFIX"]
    drive = os.path.join(prefix, "drive_c")
    first = os.path.join(drive, "Program Files", "Brevikon")
    shortcut = os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Brevikon.lnk")
    # A folder of the operator's, with a file, above a folder the installer makes.
    stand = os.path.join(drive, "Стенд")
    os.makedirs(stand)
    with open(os.path.join(stand, "заметки.txt"), "w") as notes:
        notes.write("the operator's")
    # No blank in it: wine quotes an argument with one, and NSIS reads /D=
    # only unquoted, as a person types it.
    second_windows = r"C:\Стенд\Приборы\Brevikon"
    second = os.path.join(stand, "Приборы", "Brevikon")

    def registered():
        entry = run(wine, "reg", "query", UNINST_KEY, "/v", "InstallLocation")
        return entry.stdout.split("REG_SZ")[-1].strip() if entry.returncode == 0 else None

    if exit_status(wine, setup, "/S", timeout=120) != 0:
        fail("the first installation failed")
    status = exit_status(wine, setup, "/S", "/D=" + second_windows, timeout=240)
    if status != 0:
        fail("installing into a second folder ended with %d" % status)
    if os.path.exists(first):
        fail("the first installation stayed beside the second: %r" % os.listdir(first))
    for name in INSTALLED_NAMES:
        if not os.path.isfile(os.path.join(second, name)):
            fail("the second installation lacks " + name)
    if not os.path.isfile(shortcut):
        fail("the second installation has no Start menu entry")
    # The same folder spelled another way is the same installation, installed
    # again in place: its uninstaller still knows its entries as its own.
    status = exit_status(wine, setup, "/S", "/D=C:\\Стенд\\..\\Стенд\\Приборы\\.\\Brevikon\\", timeout=240)
    if status != 0 or sorted(os.listdir(second)) != sorted(INSTALLED_NAMES):
        fail("installing again into the second folder spelled another way ended with %d" % status)
    whole = installation(second, shortcut, wine)

    # A /D= folder NSIS cannot use (a file, a folder under a file, a relative
    # name), which it would swap for the registered one without a word: the
    # silent installer refuses with 2 and changes nothing.
    with open(os.path.join(drive, "note.txt"), "w") as note:
        note.write("the operator's")
    for folder in (r"C:\note.txt", r"C:\note.txt\Brevikon", r"Brevikon"):
        status = exit_status(wine, setup, "/S", "/D=" + folder, timeout=240)
        if status != 2 or installation(second, shortcut, wine) != whole or os.path.exists(first):
            fail("installing with /D=%s ended with %d, the installation now %r" %
                 (folder, status, installation(second, shortcut, wine)))
    os.unlink(os.path.join(drive, "note.txt"))

    # While a program of the installation runs, installing into a third
    # folder removes nothing and makes nothing.
    process = start(wine, os.path.join(second, "brevikon.exe"))
    wait_for(find_window, 60, "the second installation's window")
    status = exit_status(wine, setup, "/S", r"/D=C:\Третья\Brevikon", timeout=240)
    if status != 2:
        fail("installing into a third folder while the second's window runs ended with %d, not 2" % status)
    if os.path.exists(os.path.join(drive, "Третья")) or installation(second, shortcut, wine) != whole:
        fail("the refused installation changed something")
    if close_by_wm_close(wine, process) != 0:
        fail("the second installation's window did not end with status 0")

    # A copy of the installation made by hand removes itself only: the
    # registered installation keeps its entry and Start menu entry.
    copy = os.path.join(drive, "Копия")
    shutil.copytree(second, copy)
    status = uninstall(wine, r"C:\Копия")
    if status != 0 or os.path.exists(copy):
        fail("the copy's uninstall.exe /S ended with %d and left %r" %
             (status, os.listdir(copy) if os.path.exists(copy) else None))
    if installation(second, shortcut, wine) != whole:
        fail("the copy's uninstaller took the registered installation's entries")

    # The second's uninstaller removes it, and the folder it made above it,
    # not the operator's.
    status = uninstall(wine, second_windows)
    if status != 0:
        fail("uninstall.exe /S of the second installation ended with %d" % status)
    if os.listdir(stand) != ["заметки.txt"]:
        fail("after uninstalling, the operator's folder holds %r" % os.listdir(stand))
    if registered() is not None or os.path.exists(shortcut):
        fail("an entry stayed after the last uninstall")
    shutil.rmtree(stand)
    print("installer under wine: one installation at a time (a second folder replaces the first, "
          "a third is refused while a program runs), a copy's uninstaller removes only itself, "
          "and the folder the installer made goes with it")


def main():
    # Wine reads the Unix command line (the Cyrillic folders of the installer
    # test) in the locale's character set.
    os.environ["LC_ALL"] = "C.UTF-8"
    wine, exe, cli_exe, screenshot = sys.argv[1:5]
    setup = sys.argv[5] if len(sys.argv) > 5 else None
    board = Board(os.environ["WINEPREFIX"])
    main_window_test(wine, exe, cli_exe, screenshot, board)
    window_refused_while_cli_holds(wine, exe, cli_exe, board)
    if setup:
        installer_test(wine, setup, board)
        one_installation_at_a_time(wine, setup)


if __name__ == "__main__":
    main()
