#!/usr/bin/env python3
"""Keeps the till's current sale in a text file, for a video overlay.

Follows the stream of a till (by connecting to its port, or, with --listen,
as the receiver of a till started with --connect) and keeps FILE holding the
sale in progress, or the last one until the next begins. Each line's amount
is set flush right in a column of --width characters with spaces, since a
renderer such as ffmpeg's drawtext draws a tab as four spaces. FILE is
replaced whole by a rename, never written in place, so that a reader that
reloads it every frame sees one sale or the next and never half of one.

    overlay-text.py [--till HOST:PORT | --listen [HOST:]PORT] [--width N] FILE
"""

import argparse
import os
import signal
import socket
import sys
import tempfile
import time

START = "Tavro Transaction Start"
ENDS = ("Transaction Finish", "=== CANCEL ===")
RETRY_SECONDS = 0.5


def address(text, default_host):
    """HOST:PORT, [IPv6]:PORT or, for --listen, PORT alone."""
    host, colon, port = text.rpartition(":")
    if not colon:
        host = default_host
    host = host.strip("[]") or default_host
    try:
        number = int(port)
    except ValueError:
        number = 0
    if not 0 < number < 65536:
        raise argparse.ArgumentTypeError(f"'{text}' has no port number from 1 to 65535")
    return host, number


def layout(lines, width):
    """The sale's lines, each amount flush right at the column's edge."""
    shown = []
    for line in lines:
        label, tab, amount = line.partition("\t")
        if tab:
            amount = amount.lstrip("\t")
            # A label too wide keeps two spaces before its amount.
            gap = max(2, width - len(label) - len(amount))
            line = label + " " * gap + amount
        shown.append(line + "\n")
    return "".join(shown)


def replace(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, scratch = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as file:
            file.write(text)
        os.chmod(scratch, 0o644)
        os.replace(scratch, path)
    except BaseException:
        os.unlink(scratch)
        raise


class Sale:
    def __init__(self, path, width):
        self.path, self.width = path, width
        self.lines, self.ended = [], False
        replace(path, "")

    def take(self, line):
        # A line after the end (or the first one seen) begins the next sale,
        # whose start line may have come before this receiver did.
        if line == START or self.ended:
            self.lines, self.ended = [], False
        self.lines.append(line)
        self.ended = line in ENDS

    def show(self):
        replace(self.path, layout(self.lines, self.width))


def follow(connection, sale):
    """Reads one connection to its end; a line cut off by the end is lost."""
    pending = b""
    while True:
        data = connection.recv(65536)
        if not data:
            return
        pending += data
        *complete, pending = pending.split(b"\n")
        for raw in complete:
            # --line-end crlf: the CR before each LF is no part of the text.
            sale.take(raw.removesuffix(b"\r").decode("utf-8", errors="replace"))
        if complete:
            sale.show()


def say(text):
    print(f"overlay-text: {text}", file=sys.stderr, flush=True)


def serve(connection, sale):
    with connection:
        try:
            follow(connection, sale)
        except OSError as error:
            say(f"connection lost: {error.strerror or error}")
        else:
            say("the till closed its connection")


def connect_to(till, sale):
    told = False
    while True:
        try:
            connection = socket.create_connection(till, timeout=10)
        except OSError as error:
            if not told:
                say(f"cannot connect to {till[0]}:{till[1]}: {error.strerror or error}; trying again")
                told = True
            time.sleep(RETRY_SECONDS)
            continue
        connection.settimeout(None)
        say(f"connected to {till[0]}:{till[1]}")
        told = False
        serve(connection, sale)


def listen_on(where, sale):
    with socket.create_server(where, family=socket.AF_INET6 if ":" in where[0] else socket.AF_INET) as server:
        say(f"listening on {where[0]}:{where[1]}")
        while True:
            connection, peer = server.accept()
            say(f"a till connected from {peer[0]}:{peer[1]}")
            serve(connection, sale)


def main():
    parser = argparse.ArgumentParser(description="Keeps the till's current sale in FILE for a video overlay.")
    parser.add_argument("file", metavar="FILE", help="the text file to keep, replaced by rename")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--till", type=lambda text: address(text, "127.0.0.1"), default=("127.0.0.1", 8081),
                        metavar="HOST:PORT", help="the till's port to connect to (default 127.0.0.1:8081)")
    source.add_argument("--listen", type=lambda text: address(text, "127.0.0.1"), metavar="[HOST:]PORT",
                        help="listen for a till started with --connect instead")
    parser.add_argument("--width", type=int, default=32, metavar="N",
                        help="the column in which amounts end (default 32)")
    arguments = parser.parse_args()
    if arguments.width < 1:
        parser.error("--width must be at least 1")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        sale = Sale(arguments.file, arguments.width)
        if arguments.listen:
            listen_on(arguments.listen, sale)
        else:
            connect_to(arguments.till, sale)
    except KeyboardInterrupt:
        pass
    except OSError as error:
        say(f"{error.filename or ''}{': ' if error.filename else ''}{error.strerror or error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
