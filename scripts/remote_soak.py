#!/usr/bin/env python3
"""Continuous remote use of benchview, as a test station gives it, with the program's memory noted.

Starts benchview on a simulated root of its own (as the run command does: the board player
"simboard cellwarden" first, then the program), then, over loopback only, for --minutes:
  - two SCPI clients without pause: *IDN?, *ESE 1, *ESE?, an MMEM:DATA upload of 1-200 000
    random bytes read back whole with MMEM:DATA?, MMEM:CAT?; each reconnects every 200 rounds;
  - an HTTP GET and a web-service /status every 50 ms;
  - with --mode-every S, a mode change (SCOP, MULT, ANALYS, LOG in turn) every S seconds.
Every --sample seconds it prints the program's resident memory, threads, descriptors and the
queries served so far; with --parts also the resident memory by kind of mapping (the main
arena, the threads' arenas and their count, thread stacks and their count, other anonymous
memory, files), which tells a heap that grows from the allocator's arenas or a buffer being
touched for the first time. It fails when a reply is wrong or missing, or the program ends.

  python3 scripts/remote_soak.py --benchview build/run/benchview [--minutes 20] [--mode-every 15]
          [--port-offset N] [--parts] [--csv FILE] [--env NAME=VALUE]
          [--wrapper "heaptrack -o FILE"] [--attach "heaptrack -o FILE -p" --attach-after 120]

--wrapper starts the program under a command; --attach gives a command the program's pid after
the warm-up (a heap profiler then sees only what the steady traffic allocates and keeps).
Without DISPLAY the program draws offscreen; under xvfb-run it gets a real window.
"""

import argparse
import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from abuse import HTTP_PORT, SCPI_PORT, WS_PORT, connect, free_offset, read_reply

ROUNDS_PER_CONNECTION = 200
LARGEST_FILE = 200000
MODES = ["SCOP", "MULT", "ANALYS", "LOG"]


class Failure(Exception):
    pass


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.queries = 0
        self.http = 0
        self.ws = 0
        self.modes = 0
        self.errors = []

    def add(self, name, n=1):
        with self.lock:
            setattr(self, name, getattr(self, name) + n)

    def fail(self, what):
        with self.lock:
            self.errors.append(what)


def recv_exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(n - len(data), 1 << 20))
        if not chunk:
            raise Failure("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return bytes(data)


def read_block(sock):
    """A definite-length block and its "\\n\\r": the block's bytes."""
    if recv_exactly(sock, 1) != b"#":
        raise Failure("no block")
    digits = int(recv_exactly(sock, 1))
    length = int(recv_exactly(sock, digits))
    data = recv_exactly(sock, length)
    if recv_exactly(sock, 2) != b"\n\r":
        raise Failure("no end after the block")
    return data


def line(sock, text, timeout=30.0):
    sock.sendall(text.encode("latin-1") + b"\n")
    reply = read_reply(sock, timeout)
    if reply is None:
        raise Failure("no reply to %s" % text)
    return reply[:-2]


def scpi_client(port, index, stop, stats, seed):
    rng = random.Random(seed)
    pool = bytes(rng.getrandbits(8) for _ in range(LARGEST_FILE))
    name = "soak%d.bin" % index
    while not stop.is_set():
        sock = connect(port)
        if sock is None:
            stats.fail("client %d: no connection" % index)
            return
        try:
            sock.settimeout(30.0)
            for _ in range(ROUNDS_PER_CONNECTION):
                if stop.is_set():
                    break
                if not line(sock, "*IDN?"):
                    raise Failure("empty *IDN?")
                sock.sendall(b"*ESE 1\n")
                if line(sock, "*ESE?") != b"1":
                    raise Failure("*ESE? after *ESE 1")
                size = rng.randint(1, LARGEST_FILE)
                start = rng.randrange(LARGEST_FILE - size + 1)
                body = pool[start:start + size]
                sock.sendall(b'MMEM:DATA "%s",#%d%d' % (name.encode(), len(str(size)), size) + body + b"\n")
                sock.sendall(b'MMEM:DATA? "%s"\n' % name.encode())
                if read_block(sock) != body:
                    raise Failure("MMEM:DATA? gave other bytes than were stored")
                if name.encode() not in line(sock, "MMEM:CAT?"):
                    raise Failure("MMEM:CAT? does not list %s" % name)
                stats.add("queries", 5)
        except (Failure, OSError, ValueError) as e:
            stats.fail("client %d: %s" % (index, e))
            return
        finally:
            sock.close()


def http_and_ws(offset, stop, stats):
    ws = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ws.settimeout(3.0)
    while not stop.wait(0.05):
        try:
            with socket.create_connection(("127.0.0.1", HTTP_PORT + offset), timeout=10.0) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                got = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            if not got.startswith(b"HTTP/1.1 200"):
                stats.fail("HTTP GET / answered %r" % got[:40])
            stats.add("http")
            ws.sendto(b"/status", ("127.0.0.1", WS_PORT + offset))
            ws.recvfrom(65536)
            stats.add("ws")
        except OSError as e:
            stats.fail("HTTP or web service: %s" % e)
            return


def mode_changes(port, every, stop, stats):
    n = 0
    while not stop.wait(every):
        sock = connect(port)
        if sock is None:
            stats.fail("mode changes: no connection")
            return
        try:
            sock.settimeout(30.0)
            sock.sendall(b"DEV:MOD %s\n" % MODES[n % len(MODES)].encode())
            if line(sock, "*OPC?") != b"1":
                raise Failure("*OPC? after a mode change")
            n += 1
            stats.add("modes")
        except (Failure, OSError) as e:
            stats.fail("mode changes: %s" % e)
            return
        finally:
            sock.close()


def program_pid(top, exe):
    """The benchview process among top's descendants (a wrapper may stand between)."""
    todo = [top]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == exe:
                return pid
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return None


def figures(pid):
    rss = threads = None
    try:
        with open("/proc/%d/status" % pid) as f:
            for row in f:
                if row.startswith("VmRSS:"):
                    rss = int(row.split()[1]) / 1024.0
                elif row.startswith("Threads:"):
                    threads = int(row.split()[1])
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None
    return rss, threads, fds


ARENA_ALIGN = 64 << 20  # glibc's heaps of the threads' arenas: reserved 64 MiB apart, aligned


def memory_parts(pid):
    """Resident MiB by kind of mapping: the main arena, the threads' arenas (and how many), thread
    stacks (and how many), other anonymous memory (large blocks mapped alone, images), files."""
    parts = {"main": 0, "arenas": 0, "arena_count": 0, "stacks": 0, "stack_count": 0, "anon": 0, "files": 0}
    kind = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for row in f:
                fields = row.split()
                if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                    start, end = (int(x, 16) for x in fields[0].split("-"))
                    path = fields[5] if len(fields) > 5 else ""
                    writable = fields[1].startswith("rw")
                    if path == "[heap]":
                        kind = "main"
                    elif path:
                        kind = "files"
                    elif writable and start % ARENA_ALIGN == 0:
                        kind = "arenas"
                        parts["arena_count"] += 1
                    elif writable and end - start == 8 << 20:
                        kind = "stacks"
                        parts["stack_count"] += 1
                    else:
                        kind = "anon"
                elif fields[0] == "Rss:" and kind:
                    parts[kind] += int(fields[1])
    except OSError:
        return None
    for k in ("main", "arenas", "stacks", "anon", "files"):
        parts[k] /= 1024.0
    return parts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--benchview", required=True)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--mode-every", type=float, default=0.0, help="seconds; 0: no mode changes")
    parser.add_argument("--port-offset", type=int, default=None,
                        help="default: a free one, claimed as the tests and the abuse script claim theirs")
    parser.add_argument("--sample", type=float, default=30.0, help="seconds between figures")
    parser.add_argument("--wrapper", default="", help="a command the program is started under")
    parser.add_argument("--csv", default=None, help="figures also to this file")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    parser.add_argument("--keep", action="store_true", help="keep the simulated root")
    parser.add_argument("--attach", default="", help="a command given the program's pid at --attach-after")
    parser.add_argument("--attach-after", type=float, default=120.0, help="seconds of traffic before --attach")
    parser.add_argument("--parts", action="store_true", help="resident memory by kind of mapping too")
    args = parser.parse_args()

    exe = os.path.realpath(args.benchview)
    build = os.path.dirname(exe)
    root = tempfile.mkdtemp(prefix="bv-soak-")
    offset = args.port_offset if args.port_offset is not None else free_offset(random.Random())
    print("soak: port offset %d, root %s" % (offset, root), file=sys.stderr, flush=True)
    env = dict(os.environ)
    env.update({"BENCHVIEW_SIMROOT": root, "BENCHVIEW_PORT_OFFSET": str(offset),
                "BENCHVIEW_SCPI_LOOPBACK_ONLY": "1", "BENCHVIEW_HTTP_LOOPBACK_ONLY": "1",
                "BENCHVIEW_WS_LOOPBACK_ONLY": "1", "BENCHVIEW_ADMIN_LOOPBACK_ONLY": "1",
                "QT_QPA_PLATFORM": "xcb" if os.environ.get("DISPLAY") else "offscreen"})
    env.update(dict(e.split("=", 1) for e in args.env))
    log = open(os.path.join(root, "benchview.log"), "w")
    player = subprocess.Popen([os.path.join(build, "simboard"), "cellwarden"], env=env, stdin=subprocess.DEVNULL,
                              stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    for _ in range(100):
        if os.path.exists(os.path.join(root, "var", "tmp", "offpipe")):
            break
        time.sleep(0.1)
    program = subprocess.Popen(shlex.split(args.wrapper) + [exe], env=env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
    stats = Stats()
    stop = threading.Event()
    threads = []
    out = open(args.csv, "w") if args.csv else None
    failed = None
    attached = None
    try:
        if connect(SCPI_PORT + offset, 180.0) is None:
            raise Failure("no SCPI session after the start")
        # The home screen refuses file transfers: the scope is shown first.
        sock = connect(SCPI_PORT + offset)
        try:
            sock.settimeout(60.0)
            sock.sendall(b"DEV:MOD SCOP\n")
            if line(sock, "*OPC?", 60.0) != b"1":
                raise Failure("*OPC? after DEV:MOD SCOP")
        finally:
            sock.close()
        pid = program_pid(program.pid, exe)
        if pid is None:
            raise Failure("no benchview process under %d" % program.pid)
        threads = [threading.Thread(target=scpi_client, args=(SCPI_PORT + offset, i, stop, stats, 1000 + i))
                   for i in range(2)]
        threads.append(threading.Thread(target=http_and_ws, args=(offset, stop, stats)))
        if args.mode_every > 0:
            threads.append(threading.Thread(target=mode_changes,
                                            args=(SCPI_PORT + offset, args.mode_every, stop, stats)))
        for t in threads:
            t.start()
        started = time.monotonic()
        end = started + args.minutes * 60.0
        header = "seconds,rss_mib,threads,fds,queries,http,ws,modes"
        if args.parts:
            header += ",main_arena,arenas,arena_count,stacks,stack_count,anon,files"
        print(header, flush=True)
        if out:
            print(header, file=out, flush=True)
        while True:
            f = figures(pid)
            if f is None or program.poll() is not None:
                raise Failure("benchview ended")
            row = "%.0f,%.1f,%d,%d,%d,%d,%d,%d" % ((time.monotonic() - started,) + f +
                                                   (stats.queries, stats.http, stats.ws, stats.modes))
            parts = memory_parts(pid) if args.parts else None
            if parts:
                row += ",%.1f,%.1f,%d,%.1f,%d,%.1f,%.1f" % tuple(parts[k] for k in (
                    "main", "arenas", "arena_count", "stacks", "stack_count", "anon", "files"))
            print(row, flush=True)
            if out:
                print(row, file=out, flush=True)
            if stats.errors:
                raise Failure("; ".join(stats.errors))
            if time.monotonic() >= end:
                break
            if args.attach and attached is None and time.monotonic() - started >= args.attach_after:
                attached = subprocess.Popen(shlex.split(args.attach) + [str(pid)], stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)
            time.sleep(min(args.sample, max(0.0, end - time.monotonic())))
    except Failure as e:
        failed = str(e)
    finally:
        stop.set()
        for t in threads:
            t.join(60)
        # The program alone first: a wrapper (a heap profiler) then writes its data and ends.
        pid = program_pid(program.pid, exe)
        if pid is not None:
            os.kill(pid, signal.SIGTERM)
        try:
            program.wait(300)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
        if attached is not None:
            try:
                attached.wait(300)
            except subprocess.TimeoutExpired:
                attached.kill()
        if player.poll() is None:
            os.killpg(player.pid, signal.SIGTERM)
            player.wait(10)
        if out:
            out.close()
    if failed:
        print("soak: FAILED: %s (root kept: %s)" % (failed, root), file=sys.stderr)
        return 1
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    print("soak: passed: %d queries, %d HTTP GETs, %d web-service requests, %d mode changes"
          % (stats.queries, stats.http, stats.ws, stats.modes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
