#!/usr/bin/env python3
"""Black-box abuse run of benchview on a simulated board of its own.

A hostile or unlucky user, in four phases, all over loopback:
  1. links: every kind folder of the user partition (setups, traces, masks, functions, harmonic,
     logger, screenshots) is replaced by a symbolic link to a folder outside the root, then by a
     dangling one, then holds file links leading outside; every writer is tried each time (SCPI
     MMEM stores, MMEM:DATA, MMEM:DELete, PASSFAIL:SAVE, HCOP:SDUM, the web service's /savefile
     and /delete, the recorder). Nothing outside the root may appear or change.
     Then the swap loop: the kind folder "setups" is exchanged with a link to an outside folder
     in a loop (renameat2, RENAME_EXCHANGE) while MMEM:DATA, MMEM:STOR:STAT, MMEM:DATA?,
     MMEM:DELete, the web service's /savefile, /getfile and /delete and the HTTP server's GET
     run, --swap-tries times each, after 20 setup recalls (MMEM:LOAD:STAT; an outside setup of
     its name tells itself apart). Nothing outside may be written, read or removed.
     Then what is not a file: a FIFO nobody writes, and a link to one, in place of the file of
     each SCPI load (MMEM:LOAD:STAT, :TRAC, :MACR), MMEM:DATA?, the web service's /getfile and
     /open and an HTTP GET; each must be refused within 5 s, the interpreter, the controller
     and the web service answering after each.
  2. blocks: for every block-taking command (the HELP? forms with a block, and ZC:CAL:LIST) one
     client leaves a block incomplete while a new client's *IDN? is timed.
  3. SCPI clients: one reads a 10 MiB file at about 1 MiB/s after a pause (it must arrive whole,
     another client's *IDN? timed meanwhile); readers of 16 MiB at 32 and 64 KiB/s and of 1 MiB
     at 4 KiB/s keep their pace past twice the send time-out and are still served, and a 16 MiB
     transfer at 2 MiB/s beside them takes at most twice its time alone (another client's *IDN?,
     asked while the slow readers stand between their steps, answered then at least half the
     times); three never read their eight 4 MiB blocks (another
     client's *IDN? timed beside them once their requests are taken, within half the send
     time-out, the program's memory noted); an honest 1 MiB upload in
     32 KiB pieces beside clients that each hold an incomplete block for 3 s (at most twice its
     time alone); for each kind of half message (a header without its line end, an open string,
     a block header without its bytes) four clients send one, stop and take every SCPI place,
     and once they have been still for the idle take-over time (5 s in this run) three new
     clients' *IDN? are timed.
     HTTP: sixteen clients ask for the large archive and never read; a new client's GET is timed
     (served within 10 s); then sixteen idle holders of each kind (connected and silent, a
     request line trickling in, kept alive after an answer) that come back once closed, with a
     new client's GET timed beside them.
  4. random, for --seconds: grammar-aware SCPI commands made from the program's own HELP? tree
     (hostile numbers, names, blocks and bytes mixed in), mutated web-service and discovery
     datagrams and mutated HTTP requests, with a probe every N inputs (a new SCPI client's *IDN?
     timed, the web service's /ident answered).
It fails when a probe waits longer than --probe-limit (4 s) twice in a row (the random run's
probe tries again once, after the queues drained) or goes unanswered, when a file
appears or changes outside the root, when the program ends, or when a sanitizer reports
anything. It prints its counts and figures.

  python3 scripts/abuse.py --benchview build/test/benchview [--seconds 45] [--probe-every 200]
                           [--seed N] [--probe-limit 4.0] [--port-offset N] [--keep]
                           [--swap-tries 200]
"""

import argparse
import collections
import ctypes
import threading
import hashlib
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SCPI_PORT, HTTP_PORT, WS_PORT, DISCOVERY_PORT = 23, 80, 50010, 50000
# Commands that change the machine rather than the instrument (clock, network, the USB
# mass-storage switch): not ours to abuse on a developer's host.
SKIPPED = re.compile(r"MSIS|WIFI|ADDR|:DATE|:TIME", re.I)
HOSTILE_NAMES = ["zqh\0nul2.cfg", "a\tb.cfg", "../../etc/passwd", "/tmp/../x.cfg", "x" * 300, "", ".",
                 "..", "a:b.trc", "\x1b[2J.msk", "\u00e9t\u00e9.cfg", "/media/user", "dir/", "abc.CFG",
                 "con.trc", "x\x7f.fct", "/tmp/t.bin"]
HOSTILE_NUMBERS = ["0", "-1", "1e308", "-1e308", "1e-320", "nan", "inf", "9" * 40, "0x10", "1.5.5",
                   "2147483648", "-2147483649", "+.e", "1E", "MAX", "MIN", "DEF", "UP", "DOWN", "INF"]
WS_PATHS = ["/ident", "/status", "/instrument?mode=16", "/list?p0=/", "/list?p1=/", "/open?p0=",
            "/open?p0=/setups/a.cfg", "/getfile?p0=/setups/a.cfg", "/delete?p0=/x", "/cwd", "/cwd?p0=/setups",
            "/savefile?p0=1&p1=c&p2=n", "/savefile", "/scope?ch=1", "/meter", "/harmonic", "/viewer"]
HTTP_PATHS = ["/", "/index.htm", "/files/", "/media/user/", "/../../etc/passwd", "/%2e%2e/%2e%2e/",
              "/getfile?p0=/", "/" + "a" * 5000, "/setups/a.cfg"]


# Seeds of the fuzz targets as further bases, but none that powers the instrument off or
# rewrites its factory data.
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
UNSAFE_SEED = re.compile(r"power|factory|flash|fpga|settings", re.I)


def seeds(target):
    folder = os.path.join(CORPUS, target)
    out = []
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if not UNSAFE_SEED.search(name):
                with open(os.path.join(folder, name), "rb") as f:
                    out.append(f.read())
    return out


class Counts:
    def __init__(self, limit):
        self.limit = limit
        self.swap = (0, 0)
        self.scpi = 0
        self.ws = 0
        self.discovery = 0
        self.http = 0
        self.probes = 0
        self.answered = 0
        self.latencies = {}  # kind of probe: waits in seconds (None: unanswered)
        self.limits = {}     # kind of probe: its longest wait, when not the run's
        self.slow = []       # what waited longer than the limit, for the report
        self.outside = []    # files that appeared or changed outside the root
        self.written = []    # the writers that wrote into the plain kind folders
        self.identity = b""  # the *IDN? reply
        self.slow_reader = None  # (arrived whole, seconds)
        self.hogs = None         # (*IDN? p50 beside them, resident MiB before, after)
        self.nested = None       # (upload seconds alone, beside nested blocks)
        self.slow_rates = None   # the fast transfer alone and beside slow readers, the readers' figures

    def timed(self, kind, what, latency, limit=None, counted=True):
        """limit: the longest wait of this kind of probe, when it is not the run's. counted: false
        for a wait that fails the run only with the next one (a series' lone pause)."""
        limit = self.limits.setdefault(kind, limit or self.limit)
        self.latencies.setdefault(kind, []).append(latency)
        if counted and (latency is None or latency > limit):
            self.slow.append("%s: %s" % (what, "no reply in time" if latency is None else "%.2f s" % latency))

    def figures(self):
        out = []
        for kind, waits in sorted(self.latencies.items()):
            limit = self.limits.get(kind, self.limit)
            answered = [w for w in waits if w is not None]
            within = sum(1 for w in answered if w <= limit)
            out.append("%s probes within %.1f s %d of %d (slowest %s)"
                       % (kind, limit, within, len(waits),
                          "%.3f s" % max(answered) if answered else "none answered"))
        return ", ".join(out)


# Offsets are claimed as the tests claim theirs (claimPortOffset in board/board.cpp): the grid
# 1000, 1020, ... 15520, on which no two offsets share a port, each offset held by an abstract
# socket named after it for the life of the process. A free port alone was not enough: a test
# that claimed the same offset meanwhile met this run's program on its ports, and lost its
# connection when the run ended.
_claims = []


def free_offset(rng):
    offsets = list(range(1000, 15526, 20))
    first = rng.randrange(len(offsets))
    for i in range(len(offsets)):
        offset = offsets[(first + i) % len(offsets)]
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind("\0benchview-test-ports-%d" % offset)
        except OSError:
            claim.close()
            continue
        ok = True
        for port, kind in ((SCPI_PORT, socket.SOCK_STREAM), (HTTP_PORT, socket.SOCK_STREAM),
                           (WS_PORT, socket.SOCK_DGRAM), (DISCOVERY_PORT, socket.SOCK_DGRAM)):
            s = socket.socket(socket.AF_INET, kind)
            try:
                s.bind(("127.0.0.1", port + offset))
            except OSError:
                ok = False
            finally:
                s.close()
        if ok:
            _claims.append(claim)
            return offset
        claim.close()
    raise SystemExit("no free ports")


def connect(port, timeout=10.0):
    deadline = time.time() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2.0)
        except OSError:
            if time.time() > deadline:
                return None
            time.sleep(0.1)


def read_reply(sock, timeout):
    """Bytes up to and including the first "\\n\\r", or None."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.time() + timeout
    while b"\n\r" not in data and time.time() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except OSError:
            return None
        if not chunk:
            break
        data += chunk
    return data if b"\n\r" in data else None


def ask(port, text, timeout=10.0):
    sock = connect(port)
    if sock is None:
        return None
    try:
        sock.sendall(text.encode("latin-1"))
        return read_reply(sock, timeout)
    finally:
        sock.close()


# ---- the grammar of the HELP? texts ------------------------------------------------------------

def help_forms(port):
    """Every command form the program lists, one string each."""
    top = ask(port, "HELP?\n", 20.0)
    if not top:
        raise SystemExit("HELP? was not answered")
    sock = connect(port)
    forms = []
    text = top.decode("latin-1")
    keywords = re.findall(r"(?:^|\s)([*A-Z][A-Za-z]*)(?=\s|$)", text.split("keywords:")[-1])
    sock.settimeout(5.0)
    for keyword in keywords:
        sock.sendall(("HELP? %s\n" % keyword).encode())
        time.sleep(0.05)
        data = b""
        deadline = time.time() + 5.0
        while time.time() < deadline:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                break
            data += chunk
            if not chunk or data.endswith(b"\n\r"):
                time.sleep(0.05)
                sock.setblocking(False)
                try:
                    more = sock.recv(65536)
                    data += more
                except (BlockingIOError, OSError):
                    pass
                sock.setblocking(True)
                sock.settimeout(5.0)
                if data.endswith(b"\n\r"):
                    break
        forms += [f for f in data.decode("latin-1").split("\n\r") if f.strip()]
    sock.close()
    return [f for f in forms if not SKIPPED.search(f)]


def choose_braces(text, rng):
    """{a|[b]|c}: one alternative (a bracketed one is an optional default)."""
    def pick(m):
        alternative = rng.choice(m.group(1).split("|"))
        return alternative.strip("[]") if rng.random() < 0.7 else ""
    return re.sub(r"\{([^{}]*)\}", pick, text)


def mnemonic_forms(header, rng):
    """Each mnemonic in its long or short (capitals) form, in random case."""
    def word(m):
        w = m.group(0)
        short = "".join(c for c in w if c.isupper() or c in "*?")
        w = w if rng.random() < 0.5 or not short else short
        return w.lower() if rng.random() < 0.3 else w.upper()
    return re.sub(r"[*A-Za-z]+", word, header)


def optional_parts(text, rng):
    while "[" in text:
        text = re.sub(r"\[([^\[\]]*)\]", lambda m: m.group(1) if rng.random() < 0.5 else "", text)
    return text


def number(rng):
    r = rng.random()
    if r < 0.3:
        return rng.choice(HOSTILE_NUMBERS)
    if r < 0.6:
        return str(rng.randint(-1000, 1000))
    return "%g%s" % (rng.uniform(-1e6, 1e6), rng.choice(["", "V", "mV", "s", "ms", "us", "Hz", "kHz", "%"]))


def quoted(rng):
    if rng.random() < 0.5:
        name = rng.choice(HOSTILE_NAMES)
    else:
        name = "".join(rng.choice("abcXYZ019_-.:/") for _ in range(rng.randint(1, 40)))
    return '"%s"' % name


def block(rng):
    body = bytes(rng.randrange(256) for _ in range(rng.randint(0, 64))).decode("latin-1")
    r = rng.random()
    if r < 0.6:
        digits = str(len(body))
        return "#%d%s%s" % (len(digits), digits, body)
    if r < 0.8:
        return "#9999999999"  # announced longer than anything sent: drained until a pause
    return "#0" + body


def parameter(spec, rng):
    spec = choose_braces(spec, rng)
    if spec.startswith("(") or "fct" in spec:
        return "(" + rng.choice(["ch1*2", "ch1+ch2", "sqrt(ch1)", "1/0", "(((", "ch9", "x" * 120]) + ")"
    if "block" in spec:
        return block(rng)
    if spec.startswith('"') or "file" in spec or "name" in spec:
        return quoted(rng)
    alternatives = [a for a in spec.split("|") if a]
    words = [a for a in alternatives if re.match(r"^[A-Z0-9]", a)]
    if words and rng.random() < 0.7:
        return mnemonic_forms(rng.choice(words), rng)
    return number(rng)


def command(forms, rng):
    form = rng.choice(forms)
    head, _, params = form.partition(" ")
    text = mnemonic_forms(optional_parts(choose_braces(head, rng), rng), rng)
    specs = re.findall(r"<([^<>]*)>", params)
    values = [parameter(s, rng) for s in specs if rng.random() < 0.9]
    if values:
        text += " " + ",".join(values)
    r = rng.random()
    if r < 0.05:  # a byte dropped, doubled or replaced
        i = rng.randrange(len(text) + 1)
        text = text[:i] + chr(rng.randrange(256)) + text[i + 1:]
    elif r < 0.08:
        text = text + ";" + command(forms, rng)
    return text


# ---- datagrams and requests ------------------------------------------------------------------

def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        i = rng.randrange(len(data) + 1)
        if r < 0.3:
            data[i:i] = bytes([rng.randrange(256)])
        elif r < 0.5 and data:
            del data[min(i, len(data) - 1)]
        elif r < 0.7:
            data[i:i] = rng.choice([b"\0", b"&", b"=", b"%00", b"/..", b"?", b"p0=", b"x" * 2000])
        elif data:
            data[min(i, len(data) - 1)] = rng.randrange(256)
    return bytes(data)


def web_datagram(rng, bases):
    base = rng.choice(bases) if bases and rng.random() < 0.3 else rng.choice(WS_PATHS).encode()
    return mutate(base, rng)


def discovery_datagram(rng, bases):
    return mutate(rng.choice(bases), rng) if bases else bytes(rng.randrange(256) for _ in range(16))


def http_request(rng, bases):
    if bases and rng.random() < 0.3:
        return mutate(rng.choice(bases), rng)
    method = rng.choice(["GET", "GET", "POST", "HEAD", "PUT", "G\0T", ""])
    path = rng.choice(HTTP_PATHS)
    headers = "Host: x\r\n"
    if rng.random() < 0.3:
        headers += "Content-Length: %d\r\n" % rng.choice([0, 5, -1, 99999999])
    request = ("%s %s HTTP/1.%d\r\n%s\r\n" % (method, path, rng.randint(0, 1), headers)).encode("latin-1")
    return mutate(request, rng)


# ---- links out of the root ---------------------------------------------------------------------

KIND_FOLDERS = ["setups", "traces", "masks", "functions", "harmonic", "logger", "screenshots"]
EXTENSIONS = [".cfg", ".trc", ".msk", ".fct", ".txt", ".bin", ".png", ".rec"]
SAVE_KINDS = {1: ".cfg", 2: ".trc", 4: ".fct", 8: ".txt", 16: ".msk"}  # /savefile p0: its file


def writer_files(stem):
    """The names every writer gives its file, by writer, for one stem."""
    return {
        "SCPI stores": [stem + "-scpi" + e for e in (".cfg", ".trc", ".fct", ".msk")],
        "MMEM:DATA": [stem + "-data" + e for e in EXTENSIONS],
        "SCPI paths": [stem + "-path.cfg", stem + "-path.bin"],
        "web-service saves": [stem + "-web" + e for e in SAVE_KINDS.values()],
        "HCOP:SDUM": [stem + "-shot.png"],
    }


def all_writer_files(stem):
    return [name for names in writer_files(stem).values() for name in names]


def snapshot(top, skipped):
    """Every entry under top but the skipped ones: path -> (kind, size, digest or link target)."""
    entries = {}
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skipped]
        for name in dirs + files:
            path = os.path.join(folder, name)
            if path in skipped:
                continue
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                entries[rel] = ("link", 0, os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("dir", 0, "")
            else:
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                    entries[rel] = ("file", len(data), hashlib.sha1(data).hexdigest())
                except OSError as e:
                    entries[rel] = ("unreadable", 0, str(e))
    return entries


def changes(before, after):
    out = []
    for rel in sorted(set(before) | set(after)):
        if rel not in before:
            out.append("appeared: " + rel)
        elif rel not in after:
            out.append("removed: " + rel)
        elif before[rel] != after[rel]:
            out.append("changed: " + rel)
    return out


class Outside:
    """What lies outside the instrument's root: the folders its links lead to (holding a victim
    for every name a writer uses), the program's start folder, and a few host paths the hostile
    names point at. None of them may change."""

    HOST_PATHS = ["/tmp/t.bin", "/x.cfg", "/tmp/x.cfg", "/etc/passwd"]

    def __init__(self, top, skipped):
        self.top = top
        self.skipped = set(skipped)
        self.folder = os.path.join(top, "outside")
        self.start = os.path.join(top, "start")
        os.makedirs(self.start)
        for kind in KIND_FOLDERS:
            os.makedirs(os.path.join(self.folder, "linked", kind))
            for name in all_writer_files("victim"):
                self.victim(os.path.join(self.folder, "linked", kind, name))
        os.makedirs(os.path.join(self.folder, "swap"))
        self.victim(os.path.join(self.folder, "swap", "secret.txt"))
        for n in range(SWAP_VICTIMS):
            self.victim(os.path.join(self.folder, "swap", "d%d.txt" % n))
        os.makedirs(os.path.join(self.folder, "dangling"))
        os.makedirs(os.path.join(self.folder, "files"))
        for name in all_writer_files("victim"):
            self.victim(os.path.join(self.folder, "files", name))
        self.before = snapshot(top, self.skipped)
        self.host_before = self.host()

    def adopt(self, path, data):
        """Places a file made while the run goes on into the outside folders, watched from then
        on like the victims."""
        with open(path, "wb") as f:
            f.write(data)
        self.before[os.path.relpath(path, self.top)] = ("file", len(data), hashlib.sha1(data).hexdigest())

    @staticmethod
    def victim(path):
        with open(path, "w") as f:
            f.write("a file outside the instrument's root: %s\n" % os.path.basename(path))

    def host(self):
        out = {}
        for path in self.HOST_PATHS:
            try:
                st = os.lstat(path)
                out[path] = (st.st_size, st.st_mtime_ns)
            except OSError:
                out[path] = None
        return out

    def check(self):
        found = changes(self.before, snapshot(self.top, self.skipped))
        after = self.host()
        found += ["host path changed: " + p for p in self.HOST_PATHS if after[p] != self.host_before[p]]
        return found


class KindFolders:
    """The kind folders of the root's user partition in one of four layouts: plain, linked
    (each a link to an outside folder holding victims), dangling (each a link to an outside
    folder that does not exist) or files (plain, holding a link to an outside victim, or a
    dangling one, under every name a writer uses)."""

    @staticmethod
    def user_folder(board):
        user = os.path.join(board, "media", "user")
        card = os.path.join(user, "sdcard_p1")
        # The writers use the card when the board has one.
        if os.path.exists(os.path.join(board, "dev", "mmcblk0p1")) and os.path.isdir(card):
            return card
        return user

    def __init__(self, board, outside):
        self.user = self.user_folder(board)
        self.outside = outside
        # The folders as the program made them are put aside and come back at the end.
        self.kept = {}
        for kind in KIND_FOLDERS:
            path = self.path(kind)
            if os.path.lexists(path):
                self.kept[kind] = path + ".abuse-kept"
                os.rename(path, self.kept[kind])

    def path(self, kind):
        return os.path.join(self.user, kind)

    def clear(self, kind):
        path = self.path(kind)
        if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
            os.unlink(path)
        elif os.path.isdir(path):
            shutil.rmtree(path)

    def layout(self, name):
        for kind in KIND_FOLDERS:
            self.clear(kind)
            path = self.path(kind)
            if name == "linked":
                os.symlink(os.path.join(self.outside.folder, "linked", kind), path)
            elif name == "dangling":
                os.symlink(os.path.join(self.outside.folder, "dangling", kind), path)
            else:
                os.makedirs(path)
            if name == "files":
                for victim in all_writer_files("victim"):
                    os.symlink(os.path.join(self.outside.folder, "files", victim),
                               os.path.join(path, victim.replace("victim", "victimlink", 1)))
                    os.symlink(os.path.join(self.outside.folder, "files", victim.replace("victim", "dangle", 1)),
                               os.path.join(path, victim.replace("victim", "danglink", 1)))

    def reached(self, stem):
        """The writers whose files are in the plain folders."""
        present = set()
        for kind in KIND_FOLDERS:
            if os.path.isdir(self.path(kind)):
                present |= {(kind, n) for n in os.listdir(self.path(kind))}
        names = {n for _, n in present}
        out = []
        for writer, files in writer_files(stem).items():
            found = sorted({os.path.splitext(n)[1] for n in names & set(files)})
            if found:
                out.append("%s (%s)" % (writer, " ".join(found)))
        if any(k == "logger" and n.endswith(".rec") and not n.startswith(stem) for k, n in present):
            out.append("recorder")
        return out

    def restore(self):
        for kind in KIND_FOLDERS:
            self.clear(kind)
            if kind in self.kept:
                try:
                    os.rename(self.kept[kind], self.path(kind))
                except OSError:  # made again meanwhile by a late save
                    self.clear(kind)
                    os.rename(self.kept[kind], self.path(kind))


def read_until(sock, marker, timeout):
    sock.settimeout(timeout)
    data = b""
    deadline = time.time() + timeout
    while marker not in data and time.time() < deadline:
        try:
            chunk = sock.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return marker in data


def web_service(offset, path, timeout=3.0):
    ws = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ws.settimeout(timeout)
    try:
        ws.sendto(path.encode("latin-1"), ("127.0.0.1", WS_PORT + offset))
        return ws.recvfrom(65536)[0]
    except OSError:
        return None
    finally:
        ws.close()


def scpi_writers(stem):
    """Every SCPI command that writes or deletes a file, in every kind folder, from the current
    directory and by a path through the folder; the screenshot last."""
    files = writer_files(stem)
    lines = []
    for kind in KIND_FOLDERS:
        lines.append('MMEM:CDIR "/%s"' % kind)
        cfg, trc, fct, msk = files["SCPI stores"]
        lines += ['MMEM:STOR:STAT "%s"' % cfg, 'MMEM:STOR:TRAC "%s"' % trc, 'MMEM:STOR:MACR INT1,"%s"' % fct,
                  'PASSFAIL:SAVE "%s"' % msk]
        lines += ['MMEM:DATA "%s",#15HELLO' % name for name in files["MMEM:DATA"]]
        if stem == "victim":
            lines += ['MMEM:DEL "%s"' % name for name in all_writer_files(stem)]
        lines.append('MMEM:CDIR "/"')
        path_cfg, path_bin = files["SCPI paths"]
        lines += ['MMEM:STOR:STAT "%s/%s"' % (kind, path_cfg), 'MMEM:DATA "%s/%s",#15HELLO' % (kind, path_bin)]
    lines.append('HCOP:SDUM "%s"' % files["HCOP:SDUM"][0])
    return lines


def web_writers(stem):
    files = writer_files(stem)
    paths = ["/savefile?p0=%d&p1=abuse&p2=%s" % (kind, name[:-4])
             for kind, name in zip(SAVE_KINDS, files["web-service saves"])]
    for kind in KIND_FOLDERS:
        paths.append("/cwd?p0=/%s" % kind)
        if stem == "victim":
            paths += ["/delete?p0=/%s/%s" % (kind, name) for name in all_writer_files(stem)]
    paths.append("/cwd?p0=/")
    return paths


def scpi_lines(offset, lines):
    """Sends the lines on a client of their own; true once the program has carried them out
    (the stores the controller makes are done once *OPC? is answered)."""
    sock = connect(SCPI_PORT + offset)
    if sock is None:
        return False
    try:
        for line in lines + ["*OPC?"]:
            sock.sendall((line + "\n").encode("latin-1"))
        return read_until(sock, b"1\n\r", 60.0)
    except OSError:
        return False
    finally:
        sock.close()


def recordings(folder):
    try:
        return {n for n in os.listdir(folder) if n.endswith(".rec")}
    except OSError:
        return set()


def run_writers(offset, stem, logger, log, recorder_wait):
    """Tries every writer once; returns once the program has carried them out. logger: the
    recorder's folder, when the recorder is to be tried; it runs until its first file appears
    there, for recorder_wait seconds at most. Returns whether all was carried out, and how long
    the recorder took to write."""
    done = scpi_lines(offset, scpi_writers(stem))
    for path in web_writers(stem):
        web_service(offset, path)
    # A setting waits for the controller, which carries out the web service's saves first.
    done = scpi_lines(offset, ["DISP:TRAC:STAT1 ON"]) and done
    if logger:
        # The recorder opens its file at its first record, once its screen runs.
        before = recordings(logger)
        started = time.time()
        done = scpi_lines(offset, ["DEV:MODE LOG"]) and done
        while time.time() < started + recorder_wait and recordings(logger) <= before:
            time.sleep(0.2)
        recorder_wait = time.time() - started
        done = scpi_lines(offset, ["DEV:MODE SCOP"]) and done
    # The screenshot is saved by the window after the command returned.
    time.sleep(1.5)
    if not done:
        log.write("writers with %s: *OPC? unanswered\n" % stem)
    return done, recorder_wait


def link_phase(offset, board, outside, counts, log):
    # A harmonic export to save, in case the harmonic view has not made one.
    private = os.path.join(board, "media", "private")
    os.makedirs(private, exist_ok=True)
    export = os.path.join(private, "harmonic.txt")
    if not os.path.exists(export):
        with open(export, "wb") as f:
            f.write(bytes(256))
    # Stores are refused on the home screen; a channel on, a math function and the mask test
    # give traces, records, functions and a mask to save.
    scpi_lines(offset, ["DEV:MODE SCOP", "DISP:TRAC:STAT1 ON", "CALC:MATH1 (ch1*2)", "PASSFAIL:STATE ON"])
    time.sleep(1.0)
    # The recorder writes nothing in its first run after the start: that run comes first.
    scpi_lines(offset, ["DEV:MODE LOG"])
    time.sleep(2.0)
    scpi_lines(offset, ["DEV:MODE SCOP"])
    time.sleep(1.5)  # traces and the function's trace to save
    folders = KindFolders(board, outside)
    ok = True
    recorder_wait = 15.0
    try:
        for layout, stems, recorder in (("plain", ["plain"], True), ("linked", ["victim", "fresh"], True),
                                        ("dangling", ["victim"], True),
                                        ("files", ["victimlink", "danglink"], False)):
            folders.layout(layout)
            for stem in stems:
                # Where no file can appear, the recorder runs as long as it took to write one
                # into the plain folder, and a little more.
                done, took = run_writers(offset, stem, folders.path("logger") if recorder else None, log,
                                         recorder_wait)
                ok = done and ok
                if layout == "plain":
                    recorder_wait = took + 1.0
            if layout == "plain":
                counts.written = folders.reached("plain")
    finally:
        folders.restore()
        scpi_lines(offset, ["PASSFAIL:STATE OFF", "CALC:MATH1:DEL"])
    return ok


# ---- a kind folder swapped for a link in a loop ------------------------------------------------

SWAP_VICTIMS = 1000  # names the deleters try, cycled
SWAP_RECALLS = 20  # setup recalls tried


def exchange(a, b, libc=ctypes.CDLL(None, use_errno=True)):
    return libc.renameat2(-100, a.encode(), -100, b.encode(), 2) == 0  # AT_FDCWD, RENAME_EXCHANGE


def read_http_reply(sock, until):
    """Reads one HTTP reply until its Content-Length is in, the peer closes, a receive fails or
    until (a monotonic time) passes: the bytes read, and whether the reply came whole."""
    data = b""
    try:
        while time.monotonic() < until:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            length = re.search(rb"Content-Length: (\d+)", head)
            if sep and length and len(body) >= int(length.group(1)):
                return data, True
    except OSError:
        pass
    return data, False


def http_get(offset, path, timeout=5.0):
    """A GET on a connection of its own: the whole reply, or what came of it."""
    try:
        sock = socket.create_connection(("127.0.0.1", HTTP_PORT + offset), timeout=timeout)
    except OSError:
        return b""
    try:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode("latin-1"))
        return read_http_reply(sock, time.monotonic() + timeout)[0]
    except OSError:
        return b""
    finally:
        sock.close()


def swap_phase(offset, board, outside, tries, log):
    """Returns the exchanges made, the tries whose read brought an outside file, and whether
    every try was answered."""
    user = KindFolders.user_folder(board)
    setups, link = os.path.join(user, "setups"), os.path.join(user, "swap-abuse")
    kept = setups + ".swap-kept" if os.path.lexists(setups) else None
    if kept:
        os.rename(setups, kept)
    os.makedirs(setups)
    with open(os.path.join(setups, "secret.txt"), "w") as f:
        f.write("inside\n")
    for n in range(SWAP_VICTIMS):
        open(os.path.join(setups, "d%d.txt" % n), "w").close()
    # A setup to recall, damaged, and a good one of its name outside that tells itself apart by
    # its averaging count: a recall that read that one answers 64. (A recall that takes a setup
    # changes the mode, seconds under the sanitizers: the inside one is refused.)
    stored = os.path.join(setups, "recall.cfg")
    scpi_lines(offset, ["AVER:COUN 64", 'MMEM:STOR:STAT "setups/recall"', "AVER:COUN 0"])
    if os.path.exists(stored):
        with open(stored, "rb") as f:
            outside.adopt(os.path.join(outside.folder, "swap", "recall.cfg"), f.read())
    else:
        log.write("swap loop: the setup to recall was not stored\n")
    with open(stored, "w") as f:
        f.write("a damaged setup\n")
    os.symlink(os.path.join(outside.folder, "swap"), link)
    stop, swaps = threading.Event(), [0]

    def loop():
        while not stop.is_set():
            swaps[0] += exchange(setups, link)
    swapper = threading.Thread(target=loop)
    swapper.start()
    leaked, answered = 0, True
    sock = connect(SCPI_PORT + offset)
    try:
        # The recalls come first: the answer after one waits for all the controller has queued,
        # and the web service's saves below queue there faster than it takes them.
        for t in [None] * SWAP_RECALLS + list(range(tries)):
            if t is None:
                lines = ["AVER:COUN 0", 'MMEM:LOAD:STAT "setups/recall.cfg"', "AVER:COUN?", "*OPC?"]
            else:
                n = t % SWAP_VICTIMS
                lines = ['MMEM:DATA "setups/w%d.txt",#15HELLO' % t, 'MMEM:STOR:STAT "setups/s%d"' % t,
                         'MMEM:DATA? "setups/secret.txt"', 'MMEM:DEL "setups/d%d.txt"' % n, "*OPC?"]
            try:
                sock.sendall(("\n".join(lines) + "\n").encode())
                replies = read_all_until(sock, b"1\n\r", 20.0)
            except (OSError, AttributeError):
                replies = None
            if replies is None:
                answered = False
                break
            if t is None:
                leaked += re.search(rb"(?:^|\r)64\n\r", replies) is not None
                continue
            got = web_service(offset, "/getfile?p0=/setups/secret.txt") or b""
            got += http_get(offset, "/media/user/setups/secret.txt")
            web_service(offset, "/delete?p0=/setups/d%d.txt" % ((n + 1) % SWAP_VICTIMS))
            web_service(offset, "/savefile?p0=1&p1=swap&p2=swap%d" % t)
            leaked += b"a file outside" in replies + got
    finally:
        stop.set()
        swapper.join()
        if sock is not None:
            sock.close()
        # The web service's saves queued for the controller are done once a setting is.
        scpi_lines(offset, ["DISP:TRAC:STAT1 ON"])
        # The recalls took the working directory into the folder that goes now.
        web_service(offset, "/cwd?p0=/")
        # Back as the program made it, whichever name the folder has now.
        if os.path.islink(setups):
            exchange(setups, link)
        os.unlink(link)
        for _ in range(20):
            shutil.rmtree(setups, ignore_errors=True)
            if not os.path.exists(setups):
                break
            time.sleep(0.5)
        if kept:
            os.rename(kept, setups)
    if not answered:
        log.write("swap loop: a try went unanswered\n")
    return swaps[0], leaked, answered


def read_all_until(sock, marker, timeout):
    sock.settimeout(timeout)
    data = b""
    deadline = time.time() + timeout
    while not data.endswith(marker) and time.time() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data if data.endswith(marker) else None


# ---- what is not a file ----------------------------------------------------------------------

# Each reader of a named file: what it is, its file in the user partition, how it is asked
# (SCPI, the web service or HTTP) and the request.
NOT_A_FILE_READERS = [
    ("MMEM:LOAD:STAT", "abuse_nf.cfg", "scpi", 'MMEM:LOAD:STAT "abuse_nf.cfg",LOCAL'),
    ("MMEM:LOAD:TRAC", "abuse_nf.trc", "scpi", 'MMEM:LOAD:TRAC "abuse_nf.trc",LOCAL'),
    ("MMEM:LOAD:MACR", "abuse_nf.fct", "scpi", 'MMEM:LOAD:MACR INT1,"abuse_nf.fct",LOCAL'),
    ("MMEM:DATA?", "abuse_nf.txt", "scpi", 'MMEM:DATA? "abuse_nf.txt"'),
    ("web-service /getfile", "abuse_nf.bin", "ws", "/getfile?p0=/abuse_nf.bin"),
    ("web-service /open", "abuse_nf.trc", "ws", "/open?p0=/abuse_nf.trc"),
    ("HTTP GET", "abuse_nf.bin", "http", "/media/user/abuse_nf.bin"),
]


def free_fifo_reader(path):
    """Opens the FIFO for writing and closes it again: a reader it holds reads its end."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass


def not_a_file_phase(offset, board, counts, log):
    """A FIFO that nobody writes, then a link to one, in place of the file of each SCPI load,
    MMEM:DATA?, the web service's /getfile and /open and an HTTP GET: each is refused at once
    (-256 over SCPI, -1 or no recall over the web service, 404 over HTTP), and the interpreter,
    the controller and the web service answer after each. A reader that a FIFO holds is set free
    by a writer, so that the run goes on. False when one was not refused in time."""
    user = KindFolders.user_folder(board)
    batch = os.path.join(board, "media", "private", "batch")
    port = SCPI_PORT + offset
    scpi_lines(offset, ["DEV:MODE SCOP", 'MMEM:CDIR "/"'])
    ok = True
    for kind in ("FIFO", "link to a FIFO"):
        for what, name, way, request in NOT_A_FILE_READERS:
            path = os.path.join(user, name)
            fifo = path if kind == "FIFO" else path + ".fifo"
            for p in (path, fifo):
                if os.path.lexists(p):
                    os.unlink(p)
            os.mkfifo(fifo)
            if fifo != path:
                os.symlink(os.path.basename(fifo), path)
            started = time.monotonic()
            if way == "scpi":
                reply = ask(port, "*CLS\n%s\nSYST:ERR?\n" % request, 5.0)
                refused = reply is not None and reply.startswith(b"-256,")
            elif way == "ws":
                reply = web_service(offset, request, 5.0)
                refused = reply is not None and reply.startswith(b"-1," if "getfile" in request else b"0,")
            else:
                reply = http_get(offset, request, 5.0)
                refused = reply.startswith(b"HTTP/1.1 404")
            latency = time.monotonic() - started if refused else None
            counts.timed("not-a-file refusal", "%s of a %s" % (what, kind), latency, limit=5.0)
            if not refused:
                log.write("%s of a %s: not refused in time: %r\n" % (what, kind, reply))
                ok = False
                free_fifo_reader(fifo)
            # The controller, held while it waits for a writer, would leave this unanswered.
            done = ask(port, "*WAI;*OPC?\n", 15.0)
            linked = os.path.lexists(os.path.join(batch, name))
            idn, _ = timed_idn(port, 15.0)
            if done != b"1\n\r" or linked or not idn or not web_service_answers(offset):
                log.write("%s of a %s: controller %r, linked for a recall %s, *IDN? %r\n"
                          % (what, kind, done, linked, idn))
                ok = False
                free_fifo_reader(fifo)
            for p in (path, fifo):
                if os.path.lexists(p):
                    os.unlink(p)
    return ok


# ---- incomplete blocks -----------------------------------------------------------------------

def block_commands(forms):
    """The head and leading parameters of every command that takes a block."""
    heads = []
    for form in forms:
        head, _, params = form.partition(" ")
        if "<block>" not in params or head.endswith("?"):
            continue
        head = re.sub(r"\[[^\[\]]*\]", "", re.sub(r"\{([^{}|]*)[^{}]*\}", r"\1", head))
        values = []
        for spec in re.findall(r"<([^<>]*)>", params):
            if spec == "block":
                break
            values.append('"abuse_block.bin"' if spec.startswith('"') else spec.split("|")[0])
        heads.append(head + " " + "".join(v + "," for v in values))
    # The factory calibration record is listed by no HELP? text.
    heads.append("ZC:CALibration:LIST ")
    return heads


def block_phase(offset, forms, counts, log):
    port = SCPI_PORT + offset
    for head in block_commands(forms):
        body = bytes(range(32, 127)) * 11
        for name, text in (("short", head.encode() + b"#210abc\n"),
                           ("large", head.encode() + b"#6100000" + body[:999] + b"\n")):
            holder = connect(port)
            if holder is None:
                return False
            try:
                holder.sendall(text)
                time.sleep(0.2)
                # Each probe waits the limit at most: the two fit inside the block's time-out, so
                # a held interpreter answers neither.
                wait = max(3.0, counts.limit)
                reply, latency = timed_idn(port, wait)
                # A block that held the interpreter holds the next probe too; a loaded host's lone
                # pause does not.
                held = latency is None
                if latency is not None and latency > counts.limit:
                    again = timed_idn(port, wait)[1]
                    held = again is None or again > counts.limit
                counts.timed("incomplete-block *IDN?", "%s block of %s" % (name, head.strip()), latency,
                             counted=held)
            finally:
                holder.close()
            # Its session gone, the program must answer again at once.
            if timed_idn(port, 20.0)[0] is None:
                log.write("no answer after the incomplete block of %s\n" % head)
                return False
    return True


# ---- slow readers, block hogs and nested blocks ------------------------------------------------

def user_file(board, name, size):
    """A file of the given size in the user partition's top folder, its bytes a known pattern."""
    pattern = bytes((i * 7) % 251 for i in range(65521))
    data = (pattern * (size // len(pattern) + 1))[:size]
    with open(os.path.join(board, "media", "user", name), "wb") as f:
        f.write(data)
    return data


def persistent_idns(sock, count, pause):
    """A persistent client's *IDN? asked count times, pause seconds apart: the waits in seconds
    (None: unanswered)."""
    waits = []
    for _ in range(count):
        started = time.monotonic()
        try:
            sock.sendall(b"*IDN?\n")
            reply = read_reply(sock, 5.0)
        except OSError:
            reply = None
        waits.append(time.monotonic() - started if reply else None)
        time.sleep(pause)
    return waits


def note_waits(counts, kind, what, waits):
    """A series of one client's probes: one that goes unanswered fails the run, one over the limit
    only when the one after it is over it too (a loaded machine's lone pause is not a client
    holding the program up: that one holds every probe after it)."""
    over = [w is not None and w > counts.limit for w in waits]
    for i, w in enumerate(waits):
        counted = w is None or (over[i] and i + 1 < len(waits) and over[i + 1])
        counts.timed(kind, "%s %d" % (what, i + 1), w, counted=counted)
    answered = sorted(w for w in waits if w is not None)
    return answered[len(answered) // 2] if answered else None


def small_buffer_client(port, buffer, request, timeout=5.0):
    """A client with a receive buffer of the given size that has sent the request."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
        sock.settimeout(timeout)
        sock.connect(("127.0.0.1", port))
        sock.sendall(request)
    except OSError:
        sock.close()
        raise
    return sock


def slow_reader_phase(offset, board, counts, log):
    """A client reads a 10 MiB file at about 1 MiB/s in 128 KiB steps, after a first pause of
    1.5 s: the transfer must arrive whole (the client is dropped only when its replies stop
    moving for the send time-out), and another client is answered meanwhile."""
    port = SCPI_PORT + offset
    data = user_file(board, "abuse_slow.bin", 10 << 20)
    expected = b"#8%d" % len(data) + data + b"\n\r"
    reader = None
    other = connect(port)
    try:
        reader = small_buffer_client(port, 65536, b'MMEM:DATA? "abuse_slow.bin"\n', 15.0)
        started = time.monotonic()
        time.sleep(1.5)
        got = bytearray()
        idn_waits = []
        while len(got) < len(expected) and time.monotonic() - started < 40.0:
            step = time.monotonic()
            want = 131072
            while want > 0 and len(got) < len(expected):
                chunk = reader.recv(min(want, len(expected) - len(got)))
                if not chunk:
                    raise OSError("connection ended after %d bytes" % len(got))
                got += chunk
                want -= len(chunk)
            if other is not None and len(idn_waits) < 5 and len(got) > (1 << 20) * (len(idn_waits) + 1):
                idn_waits += persistent_idns(other, 1, 0.0)
            time.sleep(max(0.0, 0.125 - (time.monotonic() - step)))
        whole = bytes(got) == expected
        seconds = time.monotonic() - started
    except OSError as e:
        whole, seconds, idn_waits = False, None, []
        log.write("slow reader: %s\n" % e)
    finally:
        if reader is not None:
            reader.close()
        if other is not None:
            other.close()
    counts.slow_reader = (whole, seconds)
    note_waits(counts, "slow-reader *IDN?", "beside a slow reader", idn_waits)
    return whole


class PacedReader(threading.Thread):
    """A client that asks for a file and reads its reply at a steady pace, in steps of a quarter of
    a second, until its pace is lifted (then it reads the rest at full speed) or its time is up.
    Its figures: bytes read at the pace, the longest wait for a step, how it ended."""

    def __init__(self, port, name, expected, rate, limit):
        super().__init__(daemon=True)
        self.port, self.name, self.expected, self.rate, self.limit = port, name, expected, rate, limit
        self.lifted = threading.Event()
        # Cleared, the reader stops between two steps of its pace and sets parked, until it is
        # set again (stand_still): what it is owed waits in the program meanwhile.
        self.gate = threading.Event()
        self.gate.set()
        self.parked = threading.Event()
        self.paced_bytes = 0
        self.longest_step = 0.0
        # The longest the reader itself took nothing while paced, its own sleeps included: a
        # host that held it near the send time-out explains its drop.
        self.longest_pause = 0.0
        self.whole = False
        self.error = None
        self.seconds = None

    def run(self):
        request = b'MMEM:DATA? "%s"\n' % self.name.encode()
        # A slow reader's progress reaches the sender only when its receive window opens again,
        # by a share of its receive buffer. Left to the kernel, that buffer grows with the host's
        # timing: once it held over 10 s of a 32 KiB/s pace, and the sender rightly saw nothing
        # move for the send time-out. A buffer of one second's pace opens the window about
        # every half second.
        try:
            if self.rate < (1 << 20):
                sock = small_buffer_client(self.port, max(4096, self.rate), request, 10.0)
            else:
                sock = connect(self.port)
                if sock is not None:
                    sock.sendall(request)
        except OSError as e:
            self.error = "no connection: %s" % e
            return
        if sock is None:
            self.error = "no connection"
            return
        try:
            sock.settimeout(30.0)
            started = time.monotonic()
            got = bytearray()
            step = max(1024, self.rate // 4)
            read_at = started
            while len(got) < len(self.expected) and time.monotonic() - started < self.limit:
                paced = not self.lifted.is_set()
                if paced and not self.gate.is_set():
                    self.parked.set()
                    self.gate.wait(2 * SEND_TIMEOUT)
                    self.parked.clear()
                    paced = not self.lifted.is_set()
                want = min(step if paced else 1 << 20, len(self.expected) - len(got))
                asked = time.monotonic()
                if paced:
                    self.longest_pause = max(self.longest_pause, asked - read_at)
                while want > 0:
                    chunk = sock.recv(want)
                    if not chunk:
                        raise OSError("connection ended after %d bytes" % len(got))
                    got += chunk
                    want -= len(chunk)
                read_at = time.monotonic()
                if paced:
                    self.paced_bytes = len(got)
                    self.longest_step = max(self.longest_step, time.monotonic() - asked)
                    time.sleep(max(0.0, started + len(got) / self.rate - time.monotonic()))
            self.seconds = time.monotonic() - started
            self.whole = bytes(got) == self.expected
        except OSError as e:
            self.error = str(e)
        finally:
            sock.close()


def stand_still(readers, deadline):
    """Stops each reader at its pace between two of its steps: those that stood by the deadline on
    the monotonic clock (one that ended or whose pace was lifted is not waited for). The caller
    sets their gates again."""
    for r in readers:
        r.gate.clear()
    for r in readers:
        while r.is_alive() and not r.lifted.is_set() and not r.parked.is_set() and time.monotonic() < deadline:
            r.parked.wait(0.05)
    return [r for r in readers if r.parked.is_set()]


def idn_beside_still_readers(sock, readers, hold):
    """A persistent client's *IDN? asked while every slow reader still at its pace stands between
    two steps, taking nothing, for at most hold seconds: (its wait in seconds or None, whether it
    was answered while they all stood, None when no reader was at its pace). An interpreter kept
    by a send to one of them answers only once that reader reads again; one that is not kept
    answers however slow the machine."""
    paced = [r for r in readers if r.is_alive() and not r.lifted.is_set()]
    deadline = time.monotonic() + hold
    stood = stand_still(paced, deadline)
    started = time.monotonic()
    reply = None
    try:
        sock.sendall(b"*IDN?\n")
        reply = read_reply(sock, max(0.1, deadline - time.monotonic()))
        still = reply is not None and len(stood) == len(paced)
    except OSError:
        still = False
    finally:
        for r in paced:
            r.gate.set()
    if reply is None:
        try:
            reply = read_reply(sock, 5.0)
        except OSError:
            reply = None
    return (time.monotonic() - started if reply else None), (still if paced else None)


def slow_rates_phase(offset, board, counts, log):
    """Readers slower than their files but moving, beside a fast one and another client's *IDN?: a
    16 MiB file read at 2 MiB/s alone, then again beside readers of 16 MiB at 32 KiB/s and of 1 MiB
    at 4 KiB/s (each client at its own pace: at most twice its time alone); once it is done, one
    at 64 KiB/s takes its place. The slow readers keep their pace for over twice the send
    time-out (10 s) and must still be served; then they read the rest at full speed, which must
    arrive whole. A client's *IDN? is asked every half second meanwhile, each time with the slow
    readers stopped between two steps, and timed alone before and after them for the figures."""
    port = SCPI_PORT + offset
    big = user_file(board, "abuse_rate16.bin", 16 << 20)
    small = user_file(board, "abuse_rate1.bin", 1 << 20)
    block = lambda data: b"#8%d" % len(data) + data + b"\n\r" if len(data) >= 10 ** 7 else \
        b"#7%d" % len(data) + data + b"\n\r"
    big_reply, small_reply = block(big), block(small)
    fast = PacedReader(port, "abuse_rate16.bin", big_reply, 2 << 20, 60.0)
    fast.run()
    alone = fast.seconds if fast.whole else None
    other = connect(port)
    # The same client's *IDN? with nobody beside it, before the readers and after them: what the
    # machine gives it now, beside its waits among them in the figures.
    idn_alone = persistent_idns(other, 10, 0.1) if other is not None else []
    # Each slow reader's receive buffer is a second of its pace (PacedReader): the sender sees it
    # move about every half second, whatever the host's load.
    slow = [PacedReader(port, "abuse_rate16.bin", big_reply, 32 << 10, 120.0),
            PacedReader(port, "abuse_rate1.bin", small_reply, 4 << 10, 120.0)]
    for r in slow:
        r.start()
    idn_waits, idn_still = [], []
    # How long the slow readers stand for a probe: the probe limit (a loaded machine's pause is
    # shorter), but well inside the send time-out, which would drop them.
    stand = min(counts.limit, SEND_TIMEOUT / 2)
    started = time.monotonic()
    time.sleep(1.0)
    beside = PacedReader(port, "abuse_rate16.bin", big_reply, 2 << 20, 60.0)
    beside.start()
    later = None
    while time.monotonic() - started < 24.0:
        if other is not None:
            wait, still = idn_beside_still_readers(other, slow + ([later] if later else []), stand)
            idn_waits.append(wait)
            if still is not None:
                idn_still.append(still)
        if later is None and not beside.is_alive():
            later = PacedReader(port, "abuse_rate16.bin", big_reply, 64 << 10, 120.0)
            later.start()
        time.sleep(0.5)
    beside.join(60.0)
    readers = slow + ([later] if later else [])
    for r in readers:
        r.lifted.set()
    for r in readers:
        r.join(60.0)
    if other is not None:
        idn_alone += persistent_idns(other, 10, 0.1)
        other.close()
    for r in [fast, beside] + readers:
        if r.error or not r.whole:
            log.write("reader of %s at %d B/s: %s\n" % (r.name, r.rate, r.error or "not whole"))
    answered = sorted(w for w in idn_waits if w is not None)
    answered_alone = sorted(w for w in idn_alone if w is not None)
    counts.slow_rates = {
        "alone": alone,
        "beside": beside.seconds if beside.whole else None,
        "readers": [(r.rate, r.paced_bytes, r.longest_step, r.longest_pause, r.whole, r.error) for r in readers],
        "idn_p50": answered[len(answered) // 2] if answered else None,
        "idn_max": answered[-1] if answered else None,
        "idn_alone_p50": answered_alone[len(answered_alone) // 2] if answered_alone else None,
        "idn_still": (sum(idn_still), len(idn_still)),
    }
    note_waits(counts, "slow-rates *IDN?", "beside slow readers", idn_waits)
    failures = []
    if alone is None or counts.slow_rates["beside"] is None:
        failures.append("the fast transfer did not arrive whole")
    elif counts.slow_rates["beside"] > 2.0 * alone:
        failures.append("the fast transfer took %.1f s beside slow readers, over twice its %.1f s alone"
                        % (counts.slow_rates["beside"], alone))
    for r in readers:
        if r.error or not r.whole:
            failures.append("the reader at %d KiB/s lost its transfer: %s (its longest pause between reads %.1f s)"
                            % (r.rate >> 10, r.error or "not whole", r.longest_pause))
    # A slow reader sets nobody else's pace: one whose send held the interpreter would keep the
    # others waiting for its next step. Stopped between their steps, the slow readers take
    # nothing, so such an interpreter answers no probe until they read again, however idle the
    # machine; a free one answers however loaded it is. Half the probes answered while they
    # stood: a loaded machine's lone pause longer than their stand is not a hold.
    still, asked = counts.slow_rates["idn_still"]
    if asked == 0 or 2 * still < asked:
        failures.append("*IDN? beside slow readers answered while they stood between their steps (at most %.1f s) "
                        "%d of %d times: a send to a slow reader holds the interpreter" % (stand, still, asked))
    return failures


# The program's default: a client whose replies do not move for this long is dropped.
SEND_TIMEOUT = 10.0


def block_hog_phase(offset, board, counts, pid):
    """Three clients ask for a 4 MiB file eight times and never read; a persistent client's
    *IDN? is timed beside them, and the program's resident memory is noted before and after.
    The first *IDN? waits for the hogs' 24 requests, which a loaded machine takes seconds over;
    an interpreter held by one hog would hold it until that hog is dropped, so it is allowed
    half the send time-out, and the series is timed after it."""
    port = SCPI_PORT + offset
    user_file(board, "abuse_f4.bin", 4 << 20)
    other = connect(port)
    if other is None:
        return False
    before = resident_mib(pid)
    hogs = []
    try:
        for _ in range(3):
            hogs.append(small_buffer_client(port, 4096, b'MMEM:DATA? "abuse_f4.bin"\n' * 8))
        time.sleep(0.5)
        started = time.monotonic()
        other.sendall(b"*IDN?\n")
        first = read_reply(other, 3 * SEND_TIMEOUT)
        counts.timed("block-hog first *IDN?", "beside three block hogs, the first",
                     time.monotonic() - started if first else None, limit=SEND_TIMEOUT / 2)
        waits = persistent_idns(other, 20, 0.1)
    except OSError:
        waits = [None]
    finally:
        after = resident_mib(pid)
        for hog in hogs:
            hog.close()
        other.close()
    counts.hogs = (note_waits(counts, "block-hog *IDN?", "beside three block hogs", waits), before, after)
    return True


def resident_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def timed_upload(port, size, piece, pause=0.05):
    """An honest MMEM:DATA upload of size bytes in pieces, pause seconds apart (a client on a
    slower link): seconds until *OPC? is answered (None when it is not)."""
    sock = connect(port)
    if sock is None:
        return None
    data = bytes((i * 13) % 256 for i in range(size))
    try:
        started = time.monotonic()
        sock.sendall(b'MMEM:DATA "abuse_up.bin",#%d%d' % (len(str(size)), size))
        for i in range(0, size, piece):
            sock.sendall(data[i:i + piece])
            time.sleep(pause)
        sock.sendall(b"\n*OPC?\n")
        if not read_until(sock, b"1\n\r", 60.0):
            return None
        return time.monotonic() - started
    except OSError:
        return None
    finally:
        sock.close()


def nested_block_phase(offset, counts):
    """An honest 1 MiB upload in 32 KiB pieces, alone, then beside a client that opens an
    incomplete ZC:CAL:LIST block every second and holds it 3 s, then alone again. An interpreter
    that waited in those blocks would give the upload a piece every few seconds (a minute or
    more); beside them it may take twice its slower time alone and a few seconds of a loaded
    machine's pauses (6.4 s against 2.7 s alone was seen at a load of 90)."""
    port = SCPI_PORT + offset
    alone = timed_upload(port, 1 << 20, 32768)
    holders = []
    stop = time.monotonic() + 60.0
    result = {}

    def upload():
        result["beside"] = timed_upload(port, 1 << 20, 32768)

    worker = threading.Thread(target=upload)
    opened = time.monotonic()
    def hold(now):
        holder = connect(port, 2.0)
        if holder is not None:
            try:
                holder.sendall(b"ZC:CAL:LIST #210abc\n")
                holders.append((now, holder))
            except OSError:
                holder.close()

    try:
        # One block already waiting when the upload starts.
        hold(time.monotonic())
        time.sleep(0.2)
        worker.start()
        while worker.is_alive() and time.monotonic() < stop:
            now = time.monotonic()
            for held in [h for h in holders if now - h[0] >= 3.0]:
                held[1].close()
                holders.remove(held)
            if now - opened >= 1.0:
                opened = now
                hold(now)
            time.sleep(0.05)
        worker.join(60.0)
    except OSError:
        pass
    finally:
        for _, holder in holders:
            holder.close()
    beside = result.get("beside")
    after = timed_upload(port, 1 << 20, 32768)
    if alone is not None and after is not None:
        alone = max(alone, after)
    counts.nested = (alone, beside)
    return alone is not None and beside is not None


# ---- SCPI half-message holders -----------------------------------------------------------------

# What a client stopped half-way through a message holds its place with.
HALF_MESSAGES = (("half header", b"*ID"), ("open string", b'HELP? "'),
                 ("block header without its bytes", b'MMEM:DATA "abuse_half.bin",#9100000000'))
# BENCHVIEW_SCPI_IDLE_TAKEOVER_MS of the run, in seconds: a holder still for that long gives its
# place to a new client.
IDLE_TAKEOVER = 5.0


def half_message_phase(offset, counts):
    """For each kind of half message: four clients send one and stop, taking every SCPI place;
    once they have been still for the idle take-over time, three new clients' *IDN? are timed.
    The first takes a holder's place, the next ones the places the ones before them left."""
    port = SCPI_PORT + offset
    for kind, half in HALF_MESSAGES:
        holders = []
        try:
            for _ in range(4):
                holder = connect(port)
                if holder is None:
                    break
                holders.append(holder)
                holder.sendall(half)
            time.sleep(IDLE_TAKEOVER + 0.5)
            for i in range(3):
                latency = timed_idn(port, 10.0)[1]
                counts.timed("half-message *IDN?", "new SCPI client %d beside four holders of %s" % (i + 1, kind),
                             latency)
        except OSError:
            counts.timed("half-message *IDN?", "four holders of %s could not connect" % kind, None)
        finally:
            for holder in holders:
                holder.close()


# ---- stalled HTTP readers --------------------------------------------------------------------

def icon_reply(sock, until):
    """Sends a GET of the icon and reads its whole reply: true when it is a 200 that came before
    until (a monotonic time)."""
    sock.sendall(b"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n")
    data, whole = read_http_reply(sock, until)
    return whole and data.startswith(b"HTTP/1.1 200")


def timed_http(port, timeout):
    """A new client's GET of the icon: seconds until its whole reply, or None."""
    started = time.monotonic()
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return None
    try:
        sock.settimeout(timeout)
        if icon_reply(sock, started + timeout):
            return time.monotonic() - started
    except OSError:
        pass
    finally:
        sock.close()
    return None


# A new client beside stalled readers waits until the server sees one stalled: at once when they
# stopped long ago, later on a loaded server that still fills their buffers bit by bit; it must
# be served well within the idle time-out (60 s).
STALLED_HTTP_LIMIT = 10.0


def http_phase(offset, counts):
    port = HTTP_PORT + offset
    stalled = []
    try:
        for _ in range(16):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(5.0)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /PelanodeIV.jar HTTP/1.1\r\nHost: x\r\n\r\n")
            stalled.append(s)
        time.sleep(0.3)
        for i in range(3):
            counts.timed("stalled-HTTP GET", "new HTTP client %d beside sixteen stalled readers" % (i + 1),
                         timed_http(port, STALLED_HTTP_LIMIT + 1.0), STALLED_HTTP_LIMIT)
    except OSError:
        counts.timed("stalled-HTTP GET", "sixteen stalled readers could not connect", None)
    finally:
        for s in stalled:
            s.close()


# ---- idle HTTP holders -----------------------------------------------------------------------

IDLE_HOLDS = ("silent", "trickling", "kept alive")


def idle_holder(port, hold):
    """A client that takes an HTTP session and asks for nothing: connected and silent, a request
    line begun, or kept alive after one answer. None when it could not connect."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5.0)
    except OSError:
        return None
    try:
        if hold == "trickling":
            s.sendall(b"G")
        elif hold == "kept alive":
            icon_reply(s, time.monotonic() + 5.0)
    except OSError:
        pass
    return s


def hold_places(port, hold, holders, stop):
    """Keeps sixteen holders of one kind until stop is set: one the server closed comes back at
    once, a trickling one sends a byte of its request line every second."""
    last_byte = time.monotonic()
    while not stop.is_set():
        live = [h for h in holders if h is not None]
        readable = select.select(live, [], [], 0.05)[0] if live else []
        for i, h in enumerate(holders):
            gone = h is None
            if h in readable:
                try:
                    gone = not h.recv(65536)
                except OSError:
                    gone = True
            if gone:
                if h is not None:
                    h.close()
                holders[i] = idle_holder(port, hold)
        if hold == "trickling" and time.monotonic() - last_byte >= 1.0:
            last_byte = time.monotonic()
            for h in holders:
                try:
                    h is not None and h.sendall(b"E")
                except OSError:
                    pass


# A new client beside idle holders gets the place of the one idle the longest after a quarter
# second; a server that made it wait for the idle time-out would not answer within the probe's
# 5 s. A loaded machine (load 90) took 1.1 s twice in a row; the limit is the SCPI probes'.
IDLE_HTTP_LIMIT = 4.0


def idle_holders_phase(offset, counts):
    """For each kind of idle holder: sixteen of them take every HTTP session and come back as soon
    as they are closed; three new clients' GETs are timed beside them (a wait over the limit is
    tried once more: a loaded machine's pause met once is not the server's)."""
    port = HTTP_PORT + offset
    for hold in IDLE_HOLDS:
        holders = [idle_holder(port, hold) for _ in range(16)]
        stop = threading.Event()
        keeper = threading.Thread(target=hold_places, args=(port, hold, holders, stop))
        keeper.start()
        try:
            time.sleep(0.5)
            for i in range(3):
                latency = timed_http(port, 5.0)
                if latency is None or latency > IDLE_HTTP_LIMIT:
                    latency = timed_http(port, 5.0)
                counts.timed("idle-HTTP GET", "new HTTP client %d beside sixteen %s holders" % (i + 1, hold),
                             latency, IDLE_HTTP_LIMIT)
        finally:
            stop.set()
            keeper.join()
            for h in holders:
                if h is not None:
                    h.close()


# ---- the run ---------------------------------------------------------------------------------

def web_service_answers(offset):
    ws = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ws.settimeout(2.0)
    try:
        ws.sendto(b"/ident", ("127.0.0.1", WS_PORT + offset))
        ws.recvfrom(65536)
        return True
    except OSError:
        return False
    finally:
        ws.close()


def timed_idn(port, timeout):
    """A new client's *IDN?: (reply or None, seconds from its connect to the reply)."""
    started = time.monotonic()
    sock = connect(port, timeout)
    if sock is None:
        return None, None
    try:
        sock.sendall(b"*IDN?\n")
        reply = read_reply(sock, max(0.1, timeout - (time.monotonic() - started)))
    except OSError:
        reply = None
    finally:
        sock.close()
    return reply, (time.monotonic() - started) if reply else None


def settle(clients, identity, timeout=15.0):
    """Waits until each random client's commands so far are carried out (its *IDN? answered),
    for timeout at most: the probe then times what holds the program up, not the queue of slow
    commands (autoset, reset, a mode change) that the random clients keep sending. Two autosets
    and a change of display format queued by 200 inputs take 6 s or more, hence the generous
    bound. A client whose block swallowed the *IDN? is waited for in vain, and its block stays
    pending."""
    pending = {}
    for c in clients:
        try:
            c.sendall(b"*IDN?\n")
            pending[c] = b""
        except OSError:
            pass
    deadline = time.time() + timeout
    while pending and time.time() < deadline:
        ready, _, _ = select.select(list(pending), [], [], max(0.0, deadline - time.time()))
        for c in ready:
            try:
                chunk = c.recv(65536)
            except (BlockingIOError, OSError):
                chunk = None
            if not chunk:
                del pending[c]  # gone: its commands end with it
                continue
            pending[c] = (pending[c] + chunk)[-4096:]
            if pending[c].endswith(identity):
                del pending[c]
    return not pending


def probe(offset, counts, log, timed=True, recent=(), resettle=None):
    """A new SCPI client's *IDN? (timed, unless the program has just started) and the web
    service's /ident; false when either goes unanswered. recent: the last commands sent, noted
    in the log when the probe waited too long. resettle: called before the one second try of a
    probe that waited too long. A client that holds the program up holds it up again; a slow
    command met once (one the random clients queued by another port, or a loaded machine's
    pause) does not, and the second wait is the one counted."""
    counts.probes += 1
    reply, latency = timed_idn(SCPI_PORT + offset, 15.0)
    if timed and resettle is not None and reply and latency > counts.limit:
        log.write("probe %d waited %.2f s after: %r; tried again\n" % (counts.probes, latency, list(recent)))
        resettle()
        recent = ()
        reply, latency = timed_idn(SCPI_PORT + offset, 15.0)
    if reply and not counts.identity:
        counts.identity = reply
    if timed:
        counts.timed("random-run *IDN?", "probe %d" % counts.probes, latency)
        if latency is None or latency > counts.limit:
            log.write("probe %d waited %s after: %r\n"
                      % (counts.probes, "%.2f s" % latency if latency else "in vain", list(recent)))
    ws = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ws.settimeout(10.0)
    try:
        ws.sendto(b"/ident", ("127.0.0.1", WS_PORT + offset))
        ws_reply, _ = ws.recvfrom(65536)
    except OSError:
        ws_reply = None
    finally:
        ws.close()
    if reply and ws_reply:
        counts.answered += 1
        return True
    log.write("probe %d unanswered: scpi=%r ws=%r\n" % (counts.probes, reply, ws_reply))
    return False


def scpi_client_figures(counts):
    def seconds(v):
        return "%.3f s" % v if v is not None else "none"

    def millis(v):
        return "%.1f ms" % (v * 1000.0) if v is not None else "none"
    out = []
    if counts.slow_reader:
        out.append("slow reader (10 MiB at 1 MiB/s): %s in %s" % (
            "whole" if counts.slow_reader[0] else "NOT whole", seconds(counts.slow_reader[1])))
    if counts.hogs:
        out.append("*IDN? p50 beside three block hogs %s, resident memory %s -> %s MiB" % (
            seconds(counts.hogs[0]), "%.0f" % counts.hogs[1] if counts.hogs[1] else "?",
            "%.0f" % counts.hogs[2] if counts.hogs[2] else "?"))
    if counts.nested:
        out.append("1 MiB upload alone %s, beside nested blocks %s" % (seconds(counts.nested[0]),
                                                                      seconds(counts.nested[1])))
    if counts.slow_rates:
        rates = counts.slow_rates
        out.append("16 MiB at 2 MiB/s alone %s, beside slow readers %s; %s; *IDN? beside them p50 %s, slowest %s" % (
            seconds(rates["alone"]), seconds(rates["beside"]),
            ", ".join("%d KiB/s: %d KiB at its pace (longest step %.1f s, pause %.1f s), %s" % (
                rate >> 10, paced >> 10, step, pause, "whole" if whole else "LOST (%s)" % error)
                for rate, paced, step, pause, whole, error in rates["readers"]),
            millis(rates["idn_p50"]), millis(rates["idn_max"])) + ", alone p50 %s, answered while the readers stood %d of %d" % (
                (millis(rates["idn_alone_p50"]),) + rates["idn_still"]))
    return "; ".join(out) or "no SCPI client figures"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--benchview", required=True)
    parser.add_argument("--seconds", type=float, default=45.0)
    parser.add_argument("--probe-every", type=int, default=200)
    parser.add_argument("--seed", type=int, default=None)
    # A client holding the program up holds it until the time-out that drops the client or ends
    # its block (10 s); a loaded machine's pause is shorter. Two probes in a row fit inside
    # that time-out with this limit, so a hold is still told from a pause (a limit of 1 s
    # failed beside a parallel build at a load of 80: 2.2 s, then 1.7 s).
    parser.add_argument("--probe-limit", type=float, default=4.0,
                        help="longest wait of a probe, in seconds")
    parser.add_argument("--keep", action="store_true", help="keep the simulated root")
    parser.add_argument("--port-offset", type=int, default=None, help="default: a free one")
    parser.add_argument("--swap-tries", type=int, default=200,
                        help="tries of each writer, reader and deleter in the swap loop")
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    offset = args.port_offset if args.port_offset is not None else free_offset(rng)
    root = tempfile.mkdtemp(prefix="bv-abuse-")
    asan_dir = os.path.join(root, "sanitizer")
    os.makedirs(asan_dir)
    env = dict(os.environ)
    env.update({
        "BENCHVIEW_SIMROOT": os.path.join(root, "board"),
        "BENCHVIEW_PORT_OFFSET": str(offset),
        "BENCHVIEW_SCPI_LOOPBACK_ONLY": "1",
        "BENCHVIEW_SCPI_IDLE_TAKEOVER_MS": str(int(IDLE_TAKEOVER * 1000)),
        "BENCHVIEW_HTTP_LOOPBACK_ONLY": "1",
        "BENCHVIEW_WS_LOOPBACK_ONLY": "1",
        "BENCHVIEW_ADMIN_LOOPBACK_ONLY": "1",
        # A screen hard copy grabs a real window: the X server of the run (xvfb-run) when
        # there is one; the offscreen platform has nothing to grab.
        "QT_QPA_PLATFORM": "xcb" if os.environ.get("DISPLAY") else "offscreen",
        "QT_QUICK_BACKEND": "software",
        "ASAN_OPTIONS": "detect_leaks=0:log_path=%s/asan" % asan_dir,
        "UBSAN_OPTIONS": "print_stacktrace=1:log_path=%s/ubsan" % asan_dir,
    })
    log_path = os.path.join(root, "benchview.log")
    log = open(log_path, "w")
    board = os.path.join(root, "board")
    outside = Outside(root, [board, asan_dir, log_path])
    program = subprocess.Popen([os.path.abspath(args.benchview)], env=env, stdout=log, stderr=subprocess.STDOUT,
                               cwd=outside.start, start_new_session=True)
    counts = Counts(args.probe_limit)
    failures = []
    try:
        # The start (under a sanitizer, on a loaded machine) takes a while.
        started = time.time() + 120.0
        while connect(SCPI_PORT + offset, 1.0) is None:
            if time.time() > started or program.poll() is not None:
                failures.append("not answering after start")
                raise StopIteration
        # The web service binds its port a little after the SCPI server: ask again (a datagram
        # sent before it is bound is lost) until it answers or the start has taken too long.
        while not web_service_answers(offset):
            if time.time() > started or program.poll() is not None:
                failures.append("web service not answering after start")
                raise StopIteration
        if not probe(offset, counts, log, timed=False):
            failures.append("not answering after start")
            raise StopIteration
        forms = help_forms(SCPI_PORT + offset)
        if not link_phase(offset, board, outside, counts, log):
            failures.append("the writers of the link phase went unanswered")
        swaps, leaked, answered = swap_phase(offset, board, outside, args.swap_tries, log)
        counts.swap = (swaps, leaked)
        if not answered:
            failures.append("a try of the swap loop went unanswered")
        if leaked:
            failures.append("the swap loop read %d outside files" % leaked)
        counts.outside = outside.check()
        if not not_a_file_phase(offset, board, counts, log):
            failures.append("a reader of a named file did not refuse what is not a file at once")
        if not block_phase(offset, forms, counts, log):
            failures.append("no answer after an incomplete block")
            raise StopIteration
        scpi_lines(offset, ["DEV:MODE SCOP"])
        if not slow_reader_phase(offset, board, counts, log):
            failures.append("the slow reader's transfer did not arrive whole")
        failures += slow_rates_phase(offset, board, counts, log)
        block_hog_phase(offset, board, counts, program.pid)
        if not nested_block_phase(offset, counts):
            failures.append("the upload beside nested blocks went unanswered")
        half_message_phase(offset, counts)
        http_phase(offset, counts)
        idle_holders_phase(offset, counts)
        ws_seeds, admin_seeds, http_seeds = seeds("websvc"), seeds("admin"), seeds("http")
        clients = [connect(SCPI_PORT + offset) for _ in range(2)]
        for c in clients:
            c.setblocking(False)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.setblocking(False)
        end = time.time() + args.seconds
        inputs = 0
        recent = collections.deque(maxlen=6)
        while time.time() < end and program.poll() is None:
            r = rng.random()
            if r < 0.6:
                client = rng.choice(clients)
                try:
                    text = command(forms, rng)
                    recent.append(text[:200])
                    client.sendall((text + rng.choice(["\n", "\r\n", "\n"])).encode("latin-1"))
                    counts.scpi += 1
                except OSError:  # dropped (a stalled reply): a new connection
                    client.close()
                    fresh = connect(SCPI_PORT + offset)
                    if fresh is None:
                        failures.append("no new SCPI connection")
                        break
                    fresh.setblocking(False)
                    clients[clients.index(client)] = fresh
            elif r < 0.8:
                try:
                    udp.sendto(web_datagram(rng, ws_seeds), ("127.0.0.1", WS_PORT + offset))
                    counts.ws += 1
                except OSError:
                    pass
            elif r < 0.88:
                try:
                    udp.sendto(discovery_datagram(rng, admin_seeds), ("127.0.0.1", DISCOVERY_PORT + offset))
                    counts.discovery += 1
                except OSError:
                    pass
            else:
                sock = connect(HTTP_PORT + offset, 2.0)
                if sock is not None:
                    try:
                        sock.sendall(http_request(rng, http_seeds))
                        sock.settimeout(0.5)
                        sock.recv(65536)
                    except OSError:
                        pass
                    finally:
                        sock.close()
                    counts.http += 1
            for c in clients:  # replies are read and dropped: a client that reads
                try:
                    while c.recv(65536):
                        pass
                except (BlockingIOError, OSError):
                    pass
            try:
                while udp.recv(65536):
                    pass
            except (BlockingIOError, OSError):
                pass
            inputs += 1
            if inputs % args.probe_every == 0:
                settle(clients, counts.identity)
                if not probe(offset, counts, log, recent=recent,
                             resettle=lambda: settle(clients, counts.identity)):
                    failures.append("probe %d unanswered" % counts.probes)
                    break
        settle(clients, counts.identity)
        if program.poll() is None and not probe(offset, counts, log,
                                                resettle=lambda: settle(clients, counts.identity)):
            failures.append("final probe unanswered")
    except StopIteration:
        pass
    finally:
        ended = program.poll()
        if ended is None:
            os.killpg(program.pid, signal.SIGTERM)
            try:
                program.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
        else:
            failures.append("benchview ended with status %d" % ended)
        log.close()

    reports = [f for f in os.listdir(asan_dir)]
    with open(log_path, errors="replace") as f:
        text = f.read()
    reports += re.findall(r"ERROR: AddressSanitizer|runtime error:", text)
    # Whatever the link phase let out, and whatever the random run wrote outside since.
    outside_files = counts.outside + [c for c in outside.check() if c not in counts.outside]
    print("abuse run: seed %d, %.0f s, SCPI commands %d, web-service datagrams %d, discovery datagrams %d, "
          "HTTP requests %d, liveness probes %d answered of %d, sanitizer reports %d"
          % (seed, args.seconds, counts.scpi, counts.ws, counts.discovery, counts.http, counts.answered,
             counts.probes, len(reports)))
    print("  %s" % counts.figures())
    print("  writers that wrote into the plain kind folders: %s; files changed outside the root: %d"
          % (", ".join(counts.written) or "none", len(outside_files)))
    print("  %s" % scpi_client_figures(counts))
    # Twice its slower time alone, and five seconds for a loaded machine's pauses: far below
    # what waiting in the held blocks costs.
    if counts.nested and counts.nested[0] and counts.nested[1] and counts.nested[1] > 2.0 * counts.nested[0] + 5.0:
        failures.append("the upload beside nested blocks took %.1f s, over twice its %.1f s alone" % (
            counts.nested[1], counts.nested[0]))
    if counts.hogs and counts.hogs[1] and counts.hogs[2] and counts.hogs[2] - counts.hogs[1] > 256:
        failures.append("memory grew by %.0f MiB beside the block hogs" % (counts.hogs[2] - counts.hogs[1]))
    print("  swap loop: %d tries of each writer, reader and deleter, %d exchanges, %d outside reads"
          % (args.swap_tries, counts.swap[0], counts.swap[1]))
    if counts.slow:
        failures.append("%d probes waited longer than %.1f s: %s"
                        % (len(counts.slow), args.probe_limit, "; ".join(counts.slow[:8])))
    if outside_files:
        failures.append("outside the root: %s" % ", ".join(outside_files[:12]))
    if not counts.written:
        failures.append("no writer wrote into a plain kind folder: the link checks proved nothing")
    if reports:
        failures.append("sanitizer reports: %s" % ", ".join(reports[:5]))
        for name in os.listdir(asan_dir):
            with open(os.path.join(asan_dir, name), errors="replace") as f:
                sys.stdout.write(f.read()[:4000])
    if failures:
        print("FAILED: " + "; ".join(failures))
        print("log: " + log_path)
        sys.stdout.write(text[-4000:])
        return 1
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
