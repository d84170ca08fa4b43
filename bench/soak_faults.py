#!/usr/bin/env python3
"""A soak of the till with every kind of fault on: its autopilot at --rate
6000 for SECONDS (default 600), 500 clients on loopback that come back when
they are dropped or reset (300 read everything, 100 read 1 KiB a second,
100 never read), one reader of --clean-port counting the sales, --send
answered every 10 s, then SIGTERM. Prints the till's
resident memory over the run against the documented bound for 500 clients,
the slowest --send answer and how long SIGTERM took; exits 1 when a figure is
outside its bound.

    bench/soak_faults.py TILVARA [SECONDS]
"""
import os
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time

TILL = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
PORT = 29992
CLIENTS = {"read": 300, "slow": 100, "silent": 100}
SLOW_BYTES_PER_SECOND = 1024
# Rare and short holds, so that a client that reads keeps up: each holds all
# that follows it.
FAULTS = ("split=0.05,delay=0.005:50ms,stall=0.0005:500ms,reset=0.0001,duplicate=0.05,drop=0.05,"
          "garble=0.05,line-end=0.05")
# The till's queue for one client, and room for the allocator (README,
# "Limits and guarantees").
HARD_KIB = 256
FINISH_MS = 1500


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    runtime = tempfile.mkdtemp(prefix="tilvara-soak-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    till = subprocess.Popen([TILL, "--listen", "127.0.0.1", "--port", str(PORT), "--control", "--autopilot",
                             "--rate", "6000", "--seed", "1", "--faults", FAULTS, "--fault-seed", "1",
                             "--clean-port", str(PORT + 1)],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sel = selectors.DefaultSelector()
    clients = {}  # socket -> kind
    credit = {}   # a slow client's bytes it may still read this second

    def connect(kind):
        for _ in range(200):
            s = socket.socket()
            if kind == "silent":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                s.connect(("127.0.0.1", PORT))
                break
            except OSError:
                s.close()
                time.sleep(0.05)
        else:
            raise SystemExit("soak: the till took no client")
        s.setblocking(False)
        clients[s] = kind
        if kind != "silent":
            sel.register(s, selectors.EVENT_READ)
        credit[s] = SLOW_BYTES_PER_SECOND

    for kind, count in CLIENTS.items():
        for _ in range(count):
            connect(kind)

    subprocess.run([TILL, "--wait-ready", "--timeout", "30"], env=env, check=True)
    clean = socket.create_connection(("127.0.0.1", PORT + 1))
    clean.setblocking(False)
    sel.register(clean, selectors.EVENT_READ)
    clean_bytes = 0
    sales = 0
    tail = b""
    started = time.monotonic()
    before = rss_kib(till.pid)
    cpu_before = cpu_seconds(till.pid)
    read_bytes = 0
    samples = []
    send_most = 0.0
    sends = 0
    unanswered = 0
    reconnects = 0
    next_sample = started
    next_second = started + 1
    silent_checked = started + 5
    while time.monotonic() - started < SECONDS:
        for key, _ in sel.select(timeout=0.05):
            s = key.fileobj
            if s is clean:
                try:
                    data = clean.recv(65536)
                except BlockingIOError:
                    continue
                clean_bytes += len(data)
                sales += (tail + data).count(b"Transaction Finish\n")
                tail = (tail + data)[-18:]
                continue
            kind = clients[s]
            want = 65536 if kind == "read" else credit[s]
            if want <= 0:
                continue
            try:
                data = s.recv(want)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if kind == "slow":
                credit[s] -= len(data)
            else:
                read_bytes += len(data)
            if not data:
                sel.unregister(s)
                s.close()
                del clients[s]
                connect(kind)
                reconnects += 1
        now = time.monotonic()
        if now >= next_second:
            next_second += 1
            for s, kind in clients.items():
                if kind == "slow":
                    credit[s] = SLOW_BYTES_PER_SECOND
        if now >= silent_checked:
            # The silent ones that were dropped come back.
            silent_checked = now + 5
            for s, kind in list(clients.items()):
                if kind != "silent":
                    continue
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionResetError
                except BlockingIOError:
                    continue
                except (ConnectionResetError, OSError):
                    pass
                else:
                    continue
                s.close()
                del clients[s]
                connect("silent")
                reconnects += 1
        if now >= next_sample:
            next_sample += 10
            samples.append((now - started, rss_kib(till.pid)))
            asked = time.monotonic()
            answer = subprocess.run([TILL, "--send", "clear", "--timeout", "10"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            took = time.monotonic() - asked
            sends += 1
            if answer.returncode not in (0, 3):
                unanswered += 1
            send_most = max(send_most, took)

    cpu = (cpu_seconds(till.pid) - cpu_before) / (time.monotonic() - started)
    # The readers and the clean port's reader go on reading through the end,
    # as they would in another process; the slow and the silent ones read
    # nothing more. How each client's stream ends is counted, by its kind.
    ends = {kind: {"ordinary": 0, "reset": 0, "open": 0} for kind in CLIENTS}
    for s, kind in clients.items():
        if kind == "slow":
            sel.unregister(s)
    term = time.monotonic()
    till.send_signal(signal.SIGTERM)
    code = None
    while code is None and time.monotonic() - term < 60:
        for key, _ in sel.select(timeout=0.002):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = None
            if s is clean:
                clean_bytes += len(data or b"")
            if not data:
                sel.unregister(s)
                if s is not clean:
                    ends[clients[s]]["ordinary" if data == b"" else "reset"] += 1
        code = till.poll()
    ending_ms = (time.monotonic() - term) * 1000
    if code is None:
        till.kill()
        code = till.wait()
    for s, kind in clients.items():
        if kind != "read" or s in sel.get_map():
            try:
                while s.recv(65536):
                    pass
                ends[kind]["ordinary"] += 1
            except BlockingIOError:
                ends[kind]["open"] += 1
            except OSError:
                ends[kind]["reset"] += 1
        s.close()

    bound = sum(CLIENTS.values()) * HARD_KIB * 5 // 4 + 8192
    peak = max(r for _, r in samples)
    half = [r for t, r in samples if t >= SECONDS / 2]
    first_half = [r for t, r in samples if t < SECONDS / 2]
    print(f"soak: {SECONDS:.0f} s at --rate 6000, {sum(CLIENTS.values())} clients "
          f"({CLIENTS['read']} read, {CLIENTS['slow']} read {SLOW_BYTES_PER_SECOND} B/s, {CLIENTS['silent']} never), "
          f"faults {FAULTS}")
    print(f"soak: resident memory {before} KiB at the start, at most {peak} KiB; first half at most "
          f"{max(first_half)} KiB, second half at most {max(half)} KiB; growth bound {bound} KiB")
    print(f"soak: {sales / SECONDS:.1f} sales a second, {clean_bytes / SECONDS:.0f} bytes a second of the true stream")
    print(f"soak: the readers got {read_bytes / SECONDS / CLIENTS['read']:.0f} bytes a second each; "
          f"the till used {cpu * 100:.0f} % of a core")
    print(f"soak: {reconnects} clients came back after a drop or a reset")
    print(f"soak: --send answered {sends - unanswered} of {sends}, the slowest in {send_most * 1000:.0f} ms")
    print(f"soak: SIGTERM ended the till in {ending_ms:.0f} ms, status {code}")
    print("soak: at the end, " + "; ".join(
        f"{kind}: {e['ordinary']} ordinary ends, {e['reset']} resets" for kind, e in ends.items()))
    ok = (peak - before <= bound and max(half) <= max(first_half) * 1.1 + 4096 and unanswered == 0
          and code == 0 and ending_ms <= FINISH_MS)
    print("soak: " + ("within every bound" if ok else "OUTSIDE A BOUND"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
