#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A display board on a pseudo-terminal, for Windows programs under wine.

Makes a pseudo-terminal pair, maps its slave side as COM1 of the wine prefix
($WINEPREFIX/dosdevices/com1), keeps the master side as the board, and runs
the given command with BREVIKON_BOARD set to the TCP port on 127.0.0.1
through which the Windows side drives the board. Exits with the command's
status.

One request per line, one answer per line (bytes as hexadecimal):
  SEND <hex>               the board sends the bytes           -> OK
  RECV <count> <ms>        what the line delivers until <count>
                           bytes have come or <ms> have passed -> DATA <hex>
  STOP                     the board stops reading: the line
                           towards it is filled until it takes
                           no more                             -> OK <bytes queued>
  RESUME                   the board reads again and drops
                           everything queued                   -> OK
  LINE                     the terminal's settings as the port
                           left them                           -> LINE <cflag> <iflag> <ospeed>
  HANGUP                   the board's end closes (the port
                           sees a hang-up); COM1 then leads to
                           a new board                         -> OK
"""
import os
import select
import socket
import socketserver
import subprocess
import sys
import termios
import threading
import time
import tty


class Board:
    def __init__(self, prefix):
        self.prefix = prefix
        self.filler = -1
        self.lock = threading.Lock()
        self.attach()

    def attach(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        link = os.path.join(self.prefix, "dosdevices", "com1")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(self.path, link)

    def hang_up(self):
        self.resume()
        os.close(self.master)
        os.close(self.slave)
        self.attach()

    def send(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def receive(self, count, timeout_ms):
        out = b""
        end = time.monotonic() + timeout_ms / 1000.0
        while len(out) < count:
            left = end - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    out += os.read(self.master, count - len(out))
                except OSError:  # the port side is closed: nothing to read
                    time.sleep(min(left, 0.01))
        return out

    def stop_reading(self):
        # A second descriptor of the port's terminal writes until the line
        # towards the board is full; the port's writes then have to wait.
        self.filler = os.open(self.path, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        # The kernel moves queued bytes on towards the board's side a little
        # later and so makes room again: fill until a pause frees nothing.
        queued = 0
        while True:
            before = queued
            for size in (4096, 1):  # the last bit of room byte by byte
                while True:
                    try:
                        queued += os.write(self.filler, b"z" * size)
                    except BlockingIOError:
                        break
            if queued == before:
                return queued
            time.sleep(0.05)

    def resume(self):
        if self.filler >= 0:
            os.close(self.filler)
            self.filler = -1
        while select.select([self.master], [], [], 0.05)[0]:
            try:
                if not os.read(self.master, 65536):
                    break
            except OSError:
                break

    def line(self):
        attrs = termios.tcgetattr(self.slave)
        return attrs[2], attrs[0], attrs[5]


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        board = self.server.board
        for raw in self.rfile:
            words = raw.decode("ascii").split()
            if not words:
                continue
            verb, args = words[0], words[1:]
            with board.lock:
                if verb == "SEND":
                    board.send(bytes.fromhex(args[0] if args else ""))
                    answer = "OK"
                elif verb == "RECV":
                    answer = "DATA " + board.receive(int(args[0]), int(args[1])).hex()
                elif verb == "STOP":
                    answer = "OK %d" % board.stop_reading()
                elif verb == "RESUME":
                    board.resume()
                    answer = "OK"
                elif verb == "HANGUP":
                    board.hang_up()
                    answer = "OK"
                elif verb == "LINE":
                    answer = "LINE %d %d %d" % board.line()
                else:
                    answer = "ERROR unknown request"
            self.wfile.write((answer + "\n").encode("ascii"))
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: pty_board_server.py COMMAND [ARG...]  (WINEPREFIX must be set)")
    board = Board(os.environ["WINEPREFIX"])
    server = Server(("127.0.0.1", 0), Handler)
    server.board = board
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, BREVIKON_BOARD=str(server.server_address[1]))
    status = subprocess.call(sys.argv[1:], env=env)
    server.shutdown()
    sys.exit(status)


if __name__ == "__main__":
    main()
