#!/usr/bin/env python3
"""snmpd-simd --replay: a feature process over the socket transport,
captured through the tracer against the live daemon, then run against a
daemon that replays the capture, gets the same answers in both orders; a
changed request gets no made-up success and is reported (snmpd-simctl
replay, and the daemon's own report when it ends); a broken capture keeps
the daemon from starting.

  daemon_replay_test.py --simd PROG --simctl PROG --feature PROG --tracer LIB

Every daemon is ended by its pid, also on failure; sockets live in a
mkdtemp directory removed at the end; every wait is bounded."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STEPS = ["register", "demo", "register", "demo", "register_async", "peer", "trap", "asap", "linkDown",
         "counter_cache", "change_time", "passwd", "operator", "first-secret", "second-secret"]
TIME_LIMIT = 60


class Checks:
    def __init__(self):
        self.failed = []

    def check(self, ok, what):
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failed.append(what)
        return ok


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "SNMPD_TRACE", "SNMPD_TRACE_FORMAT", "SNMPD_SIM_SOCKET", "MTS_SIM_FAULTS")}
    env.update(extra or {})
    return env


class Daemon:
    def __init__(self, simd, socket, extra, tmp):
        self.log = os.path.join(tmp, os.path.basename(socket) + ".log")
        self.out = open(self.log, "wb")
        self.proc = subprocess.Popen([simd, "--socket", socket] + extra, stdout=self.out, stderr=subprocess.STDOUT,
                                     env=clean_env(), cwd=tmp)
        self.socket = socket
        deadline = time.monotonic() + TIME_LIMIT
        while time.monotonic() < deadline and self.proc.poll() is None and not os.path.exists(socket):
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=TIME_LIMIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        return open(self.log, "rb").read()


def run(argv, extra=None):
    p = subprocess.run(argv, env=clean_env(extra), capture_output=True, timeout=TIME_LIMIT)
    return p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    for name in ("--simd", "--simctl", "--feature", "--tracer"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()
    c = Checks()
    tmp = tempfile.mkdtemp(prefix="daemon-replay.")
    daemons = []

    def daemon(name, extra):
        d = Daemon(os.path.abspath(a.simd), os.path.join(tmp, name), extra, tmp)
        daemons.append(d)
        return d

    try:
        live = daemon("live.sock", [])
        capture = os.path.join(tmp, "feature.pcap")
        code, recorded, _ = run([a.feature, "--socket", live.socket] + STEPS,
                                {"LD_PRELOAD": os.path.abspath(a.tracer), "SNMPD_TRACE": capture,
                                 "SNMPD_TRACE_FORMAT": "pcap"})
        live.stop()
        c.check(code == 0 and b"MTS_SIM_EXISTS" in recorded and b"counter cache 60 300 1000 5" in recorded,
                f"the live run ({code})")
        c.check(b"first-secret" not in open(capture, "rb").read(), "the capture holds no password")

        for order in ("strict", "content"):
            replaying = daemon(f"{order}.sock", ["--replay", capture, "--order", order])
            code, out, _ = run([a.feature, "--socket", replaying.socket] + STEPS)
            c.check(code == 0 and out == recorded, f"{order} order: the live run's answers")
            code, report, _ = run([a.simctl, "--socket", replaying.socket, "replay"])
            c.check(code == 0 and b"used: 9\n" in report and b"mismatch:" not in report and b"unused:" not in report,
                    f"{order} order: snmpd-simctl replay reports nothing diverged ({report[-300:]!r})")
            code, out, _ = run([a.feature, "--socket", replaying.socket, "register", "demo-changed"])
            c.check(b"0x00000000" not in out, f"{order} order: a request not in the capture gets no success")
            code, report, _ = run([a.simctl, "--socket", replaying.socket, "replay"])
            c.check(b'mismatch: request not in the capture: cmi_req_resp opcode=4852' in report and
                    b'name: recorded "demo", now "demo-changed"' in report,
                    f"{order} order: the changed request reported with its field ({report[-400:]!r})")
            log = replaying.stop()
            c.check(b"snmpd-simd: replay of " in log and b"demo-changed" in log,
                    f"{order} order: the daemon's report when it ends")

        # Captures the daemon must refuse before it listens: one cut short,
        # and a FIFO (read, it would block the daemon before it listens).
        cut = os.path.join(tmp, "cut.pcap")
        data = open(capture, "rb").read()
        open(cut, "wb").write(data[:len(data) - 5])
        fifo = os.path.join(tmp, "fifo.pcap")
        os.mkfifo(fifo, 0o600)
        for name, path, reason in (("cut short", cut, b"capture refused"),
                                   ("a FIFO", fifo, b"a FIFO, not a regular file")):
            refused = daemon(name.replace(" ", "_") + ".sock", ["--replay", path])
            try:
                code = refused.proc.wait(timeout=TIME_LIMIT)
            except subprocess.TimeoutExpired:
                code = None
            log = refused.stop()
            c.check(code == 2 and reason in log and not os.path.exists(refused.socket),
                    f"a capture {name}: the daemon does not start ({code}, {log[-200:]!r})")
    finally:
        for d in daemons:
            if d.proc.poll() is None:
                d.proc.kill()
                d.proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    if c.failed:
        print(f"{len(c.failed)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
