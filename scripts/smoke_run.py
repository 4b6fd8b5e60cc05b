#!/usr/bin/env python3
"""The run command as a user starts it: `bash scripts/run.sh` on a fresh root, without a display
(the script starts its own), then every mode in turn over SCPI and the web service, the bus
diagnosis by a tap on its tool, and a long press of the power key. After each step the program
still answers and its error queue is empty. The long press begins the power-off (the power-on
setup is saved) within a minute, or the smoke says at once why not; the program then ends by
its own exit (status 0) or by the battery daemon's power cut, which the off pipe, a FIFO from the
first start on, brings (status 137, the cut in the board's power log), and the run command
reports that status. Exits non-zero, naming the step, when anything else happens.

smoke_run.py [--timeout SECONDS]   (run from anywhere; the build is the run command's own)
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

# The served ports and the free-offset search are the abuse run's (a script beside this one).
from abuse import DISCOVERY_PORT, HTTP_PORT, SCPI_PORT, WS_PORT, free_offset

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The bus view's diagnosis tool, centre in screen pixels: the fourth of the view's 48-pixel tools,
# 10 pixels apart, in the tool column at the left (x 11, y 8).
BUS_DIAG_TOOL = (35, 206)


# The status the run command reports for a benchview the power cut ended (SIGKILL).
KILLED_BY_CUT = 128 + signal.SIGKILL
# The power-off saves the power-on setup a few seconds after the press is taken; the board holds
# a long press for up to 30 s until the program takes it.
POWER_OFF_BEGIN_S = 60


class SmokeFailure(Exception):
    pass


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def file_state(path):
    try:
        st = os.stat(path)
        return (st.st_ino, st.st_mtime_ns, st.st_size)
    except OSError:
        return None


class Program:
    """The run command and what it printed, read by a thread so that its pipe never fills."""

    def __init__(self, root, offset):
        self.root = root
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update({"BENCHVIEW_SIMROOT": root, "BENCHVIEW_PORT_OFFSET": str(offset),
                    "BENCHVIEW_SCPI_LOOPBACK_ONLY": "1", "BENCHVIEW_HTTP_LOOPBACK_ONLY": "1",
                    "BENCHVIEW_WS_LOOPBACK_ONLY": "1", "BENCHVIEW_ADMIN_LOOPBACK_ONLY": "1"})
        self.lines = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(["bash", os.path.join(SOURCE, "scripts", "run.sh")], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            print("  run.sh| " + line, flush=True)
            with self.lock:
                self.lines.append(line)

    def output(self):
        with self.lock:
            return list(self.lines)

    def display(self):
        for line in self.output():
            m = re.search(r"virtual display (:\d+)", line)
            if m:
                return m.group(1)
        return None

    def exit_statuses(self):
        return [int(m.group(1)) for line in self.output()
                for m in [re.search(r"^benchview exited with status (\d+)", line)] if m]

    def running(self):
        return self.process.poll() is None and not self.exit_statuses()

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.process.pid, signal.SIGKILL)


class Scpi:
    def __init__(self, port, program, timeout):
        self.port = port
        self.program = program
        deadline = time.time() + timeout
        self.sock = None
        while self.sock is None:
            if not program.running():
                raise SmokeFailure("the program ended before it served SCPI")
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=2.0)
            except OSError:
                if time.time() > deadline:
                    raise SmokeFailure("no SCPI session within %d s" % timeout)
                time.sleep(0.5)
        self.sock.settimeout(30.0)

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\n")

    def ask(self, text, timeout=30.0):
        self.send(text)
        data = b""
        deadline = time.time() + timeout
        while b"\n\r" not in data:
            if time.time() > deadline or not self.program.running():
                raise SmokeFailure("no reply to %r" % text)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError as e:
                raise SmokeFailure("the SCPI session broke after %r: %s" % (text, e))
            if not chunk:
                raise SmokeFailure("the SCPI session closed after %r" % text)
            data += chunk
        return data.split(b"\n\r", 1)[0].decode("latin-1")


class WebService:
    def __init__(self, port):
        self.address = ("127.0.0.1", port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))

    def ask(self, request, timeout=10.0):
        """The reply's first datagram; the request is sent again a few times on a loaded host."""
        self.sock.settimeout(1.0)
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.sock.sendto(request.encode("latin-1"), self.address)
            try:
                reply, _ = self.sock.recvfrom(262144)
            except socket.timeout:
                continue
            # Late answers to copies sent before are skipped by their request's echo-free form:
            # the web service answers every copy alike, so the first one is the answer.
            self.drain()
            return reply.decode("latin-1")
        raise SmokeFailure("no web-service reply to %r" % request)

    def drain(self):
        self.sock.settimeout(0.2)
        try:
            while self.sock.recvfrom(262144):
                pass
        except socket.timeout:
            pass


def step(name, fn):
    started = time.time()
    print("smoke: %s" % name, flush=True)
    fn()
    print("smoke: %s ok (%.1f s)" % (name, time.time() - started), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=900.0,
                        help="seconds for the run command's build and start")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="smoke-root-")
    # Channel 1 carries an RS-232 line, so the bus diagnosis with the setup's default file has a
    # bus to measure; the other channels keep the default signals.
    os.makedirs(os.path.join(root, "sim"))
    shutil.copy(os.path.join(SOURCE, "board", "sim", "rs232_9600.json"), os.path.join(root, "sim", "scenario.json"))
    offset = free_offset(random.Random(os.getpid()))
    program = Program(root, offset)
    failure = None
    try:
        run_steps(program, offset, args.timeout)
    except (SmokeFailure, OSError) as e:
        failure = str(e)
    finally:
        if failure is not None:
            program.kill()
    if failure is None:
        try:
            program.process.wait(120)
        except subprocess.TimeoutExpired:
            failure = "the run command did not end after the power-off"
            program.kill()
    # The run command's last lines (benchview's exit status among them) may still be in the pipe
    # when it has ended: its reader takes them up to the end first.
    program.reader.join(10)
    statuses = program.exit_statuses()
    if failure is not None and statuses:
        failure += "; benchview's exit statuses: %s" % statuses
    if failure is None and (statuses not in ([0], [KILLED_BY_CUT]) or program.process.returncode != statuses[0]):
        failure = "benchview's exit statuses %s, the run command's %s (0 and 0, or %d and %d after the power cut)" % (
            statuses, program.process.returncode, KILLED_BY_CUT, KILLED_BY_CUT)
    if failure is None and statuses == [KILLED_BY_CUT] and "cellwarden power cut" not in read_text(
            os.path.join(root, "sim", "power.log")):
        failure = "benchview was killed, and the board's power log has no power cut"
    if failure is None:
        shutil.rmtree(root, ignore_errors=True)
        print("smoke: passed", flush=True)
        return 0
    print("smoke: FAILED: %s (root kept: %s)" % (failure, root), file=sys.stderr, flush=True)
    return 1


def run_steps(program, offset, timeout):
    scpi = Scpi(SCPI_PORT + offset, program, timeout)
    web = WebService(WS_PORT + offset)

    def clean(after):
        """The program answers, took everything sent, and queued no error."""
        if scpi.ask("*OPC?") != "1":
            raise SmokeFailure("*OPC? after %s" % after)
        errors = []
        for _ in range(20):
            e = scpi.ask("SYST:ERR?")
            if e.startswith("0,"):
                break
            errors.append(e)
        if errors:
            raise SmokeFailure("errors after %s: %s" % (after, errors))
        if not web.ask("/ident").startswith("3,"):
            raise SmokeFailure("the web service's /ident after %s" % after)

    def expect(query, want, after):
        got = scpi.ask(query)
        if got != want:
            raise SmokeFailure("%s answered %r after %s, not %r" % (query, got, after, want))

    def dwell(seconds, after):
        """Frames go by; the program must still run at the end."""
        end = time.time() + seconds
        while time.time() < end:
            if not program.running():
                raise SmokeFailure("the program ended during %s: %s" % (after, program.exit_statuses()))
            time.sleep(0.2)
        clean(after)

    def mode(word, seconds=2.0):
        scpi.send("DEV:MOD " + word)
        clean("DEV:MOD " + word)
        expect("DEV:MOD?", word, "DEV:MOD " + word)
        dwell(seconds, "the mode " + word)

    def start():
        scpi.ask("*IDN?")
        clean("the start")
        if not stat.S_ISFIFO(os.stat(os.path.join(program.root, "var", "tmp", "offpipe")).st_mode):
            raise SmokeFailure("the off pipe of the fresh root is no FIFO: the battery daemon would never read the power-off")
    step("start", start)

    def scope():
        mode("SCOP")
        scpi.send("CALC:TRAN:FREQ ON")
        clean("the FFT on")
        expect("CALC:TRAN:FREQ?", "1", "the FFT on")
        dwell(3.0, "the FFT")
        scpi.send("CALC:TRAN:FREQ OFF")
        scpi.send("DISP:TRAC:FORM XY")
        clean("the XY format")
        expect("DISP:TRAC:FORM?", "XY", "the XY format")
        dwell(2.0, "the XY format")
        scpi.send("DISP:TRAC:FORM A")
        scpi.send("CALC:MATH1 (ch1*2)")
        clean("a math function")
        dwell(2.0, "a math function")
    step("scope: FFT, XY, math over SCPI", scope)

    def web_ok(request):
        reply = web.ask(request)
        if reply.startswith("-1,"):
            raise SmokeFailure("the web service refused %s" % request)
        return reply

    def web_fft():
        web_ok("/horizontalScope?p0=1")
        dwell(3.0, "the FFT over the web service")
        expect("CALC:TRAN:FREQ?", "1", "the FFT over the web service")
        web_ok("/indicsFft")
        web_ok("/tracesScope?channels=15")
        web_ok("/horizontalScope?p0=0")
        clean("the FFT off over the web service")
    step("scope: FFT over the web service", web_fft)

    step("multimeter", lambda: mode("MULT", 3.0))
    step("harmonic analyser", lambda: mode("ANALYS", 3.0))
    step("recorder", lambda: mode("LOG", 5.0))

    def viewer():
        web_ok("/instrument?mode=256")
        dwell(3.0, "the viewer")
        status = web.ask("/status")
        if ",256," not in status:
            raise SmokeFailure("the viewer's /status: %r" % status)
    step("viewer", viewer)

    def bus():
        mode("BUS", 3.0)
        results = os.path.join(program.root, "var", "tmp", "busAnalysisResults.html")
        display = program.display()
        if display is None:
            raise SmokeFailure("the run command named no virtual display")
        # On a loaded machine the view may not take the first tap (it is still being built);
        # a diagnosis ends within seconds, so a tap unanswered for 90 s is given again (a tap
        # on a running diagnosis would stop it).
        deadline = time.time() + 300
        next_tap = time.time()
        while not os.path.exists(results):
            if time.time() > deadline:
                raise SmokeFailure("the bus diagnosis left no report within 300 s")
            if not program.running():
                raise SmokeFailure("the program ended during the bus diagnosis")
            if time.time() >= next_tap:
                tap(display, BUS_DIAG_TOOL)
                next_tap = time.time() + 90
            time.sleep(0.5)
        clean("the bus diagnosis")
    step("bus analysis with its diagnosis", bus)

    step("home", lambda: mode("HOME", 1.0))

    def power_off():
        setup = os.path.join(program.root, "media", "private", "setup.cfg")
        control_log = os.path.join(program.root, "sim", "control.log")
        before = file_state(setup)
        with open(os.path.join(program.root, "sim", "control"), "w") as pipe:
            pipe.write("key power long\n")
        deadline = time.time() + POWER_OFF_BEGIN_S
        while file_state(setup) == before:
            for line in read_text(control_log).splitlines():
                if line.startswith("not taken: key power long"):
                    raise SmokeFailure("the power key's long press was not taken: " + line)
            if not program.running() and file_state(setup) == before:
                raise SmokeFailure("the program ended without beginning the power-off (no setup saved): %s"
                                   % program.exit_statuses())
            if time.time() > deadline:
                raise SmokeFailure("the power-off did not begin within %d s of the long press (no setup saved)"
                                   % POWER_OFF_BEGIN_S)
            time.sleep(0.2)
    step("power off", power_off)


def tap(display, point):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], env=env, check=True)


if __name__ == "__main__":
    sys.exit(main())
