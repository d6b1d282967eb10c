#!/usr/bin/env python3
"""The web console's load for the benchmark: runs the monitor on a board
(TAVELO_KEYS=none, its console on a pipe), with or without its web console
on a loopback port, and clients beside it, and times its first cycle.

  web_load.py --tavelo BIN --board DIR [--web] [--readers N] [--stalled N]
              [--rate R] [--timeout S]

--readers N   clients that read the event stream as it comes (/events)
--stalled N   clients that open the event stream and never read
--rate R      requests a second (GET /api/status and /api/reports, in turn)

Prints one line: first_s=<s from the start to the end note of the first
cycle> maxrss_kb=<the monitor's peak resident memory> events_kb=<bytes the
readers got> requests=<answered> status=<ok | why not>. Only 127.0.0.1 is
ever connected to; every loop is bounded by --timeout.
"""
import argparse
import os
import secrets
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

END_NOTE = b"[END OF HOURLY CYCLE]"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, deadline):
    while time.monotonic() < deadline:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            time.sleep(0.005)
    return None


def request(path, token, port):
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Authorization: Bearer {token}\r\nAccept: */*\r\n\r\n").encode()


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--tavelo", required=True)
    a.add_argument("--board", required=True)
    a.add_argument("--web", action="store_true")
    a.add_argument("--readers", type=int, default=0)
    a.add_argument("--stalled", type=int, default=0)
    a.add_argument("--rate", type=float, default=0)
    a.add_argument("--timeout", type=float, default=900)
    o = a.parse_args()

    env = dict(os.environ, TAVELO_KEYS="none")
    for k in ("TAVELO_WEB", "TAVELO_REALTIME", "TAVELO_NOTIFY"):
        env.pop(k, None)
    port = free_port()
    token = secrets.token_hex(32)
    if o.web:
        tokfile = os.path.abspath(os.path.join(o.board, "web.token"))
        fd = os.open(tokfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, (token + "\n").encode())
        os.close(fd)
        env.update(TAVELO_WEB=f"127.0.0.1:{port}", TAVELO_WEB_TOKEN_FILE=tokfile)
    minute = (time.localtime().tm_min + 30) % 60
    deadline = time.monotonic() + o.timeout
    start = time.monotonic()
    child = subprocess.Popen([o.tavelo, f"/M:{minute:02d}", "/O:REPORT.LOG"], cwd=o.board,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    stop = threading.Event()
    got = [0]
    answered = [0]
    threads = []

    def readers():
        sel = selectors.DefaultSelector()
        socks = []
        for _ in range(o.readers):
            s = connect(port, deadline)
            if s is None:
                return
            s.sendall(request("/events", token, port))
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
            socks.append(s)
        while not stop.is_set() and time.monotonic() < deadline:
            for key, _ in sel.select(0.1):
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    continue
                got[0] += len(data)
        for s in socks:
            s.close()

    def stalled():
        socks = []
        for _ in range(o.stalled):
            s = connect(port, deadline)
            if s is None:
                return
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(request("/events", token, port))
            socks.append(s)
        stop.wait(o.timeout)
        for s in socks:
            s.close()

    def requests():
        paths = ["/api/status", "/api/reports?limit=50"]
        n = 0
        next_at = time.monotonic()
        while not stop.is_set() and time.monotonic() < deadline:
            s = connect(port, deadline)
            if s is None:
                return
            try:
                s.sendall(request(paths[n % 2], token, port).replace(
                    b"Accept: */*", b"Connection: close"))
                while s.recv(65536):
                    pass
                answered[0] += 1
            except OSError:
                pass
            s.close()
            n += 1
            next_at += 1 / o.rate
            stop.wait(max(0, next_at - time.monotonic()))

    if o.web:
        if o.readers:
            threads.append(threading.Thread(target=readers))
        if o.stalled:
            threads.append(threading.Thread(target=stalled))
        if o.rate > 0:
            threads.append(threading.Thread(target=requests))
    for t in threads:
        t.start()

    seen = b""
    first = None
    status = "ok"
    os.set_blocking(child.stdout.fileno(), False)
    sel = selectors.DefaultSelector()
    sel.register(child.stdout, selectors.EVENT_READ)
    while first is None:
        if time.monotonic() > deadline:
            status = "timeout"
            break
        if not sel.select(1):
            if child.poll() is not None:
                status = f"ended {child.returncode}"
                break
            continue
        data = child.stdout.read() or b""
        if not data and child.poll() is not None:
            status = f"ended {child.returncode}"
            break
        seen = (seen + data)[-256:]
        if END_NOTE in seen:
            first = time.monotonic() - start
    rss = peak_kb(child.pid)
    stop.set()
    for t in threads:
        t.join(timeout=o.timeout)
    child.send_signal(signal.SIGTERM)
    try:
        while child.stdout.read():
            pass
    except (OSError, TypeError):
        pass
    try:
        child.wait(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "did not end"
    if child.returncode not in (0, None) and status == "ok":
        status = f"status {child.returncode}"
    print(f"first_s={'-' if first is None else f'{first:.6f}'} maxrss_kb={rss} "
          f"events_kb={got[0] // 1024} requests={answered[0]} status={status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
