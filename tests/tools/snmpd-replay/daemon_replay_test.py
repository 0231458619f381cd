#!/usr/bin/env python3
"""snmpd-simd --replay: a feature process over the socket transport,
captured through the tracer against the live daemon, then run against a
daemon that replays the capture, gets the same answers in both orders; a
changed request gets no made-up success and is reported (snmpd-simctl
replay, and the daemon's own report when it ends); a broken capture keeps
the daemon from starting.

  daemon_replay_test.py --simd PROG --simctl PROG --feature PROG --tracer LIB

Every daemon is started and ended by its pid, also on failure, by
snmpd_sim.Daemon (on a socket of its own in a private folder); every wait
is bounded."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402  (the suite's one harness of Python drivers)
from snmpd_sim import Daemon, NotRunning  # noqa: E402  (PYTHONPATH: the build's python/)

STEPS = ["register", "demo", "register", "demo", "register_async", "peer", "trap", "asap", "linkDown",
         "counter_cache", "change_time", "passwd", "operator", "first-secret", "second-secret"]
TIME_LIMIT = 60


def run(argv, extra=None):
    p = subprocess.run(argv, env=harness.clean_env(extra), capture_output=True, timeout=TIME_LIMIT)
    return p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    for name in ("--simd", "--simctl", "--feature", "--tracer"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()
    return harness.Checks.main(lambda c, tmp: check_all(a, c, tmp), prefix="daemon-replay.")


def check_all(a, c, tmp):
    simd = os.path.abspath(a.simd)
    with Daemon(simd) as live:
        capture = os.path.join(tmp, "feature.pcap")
        code, recorded, _ = run([a.feature, "--socket", live.socket_path] + STEPS,
                                {"LD_PRELOAD": os.path.abspath(a.tracer), "SNMPD_TRACE": capture,
                                 "SNMPD_TRACE_FORMAT": "pcap"})
    c.check(code == 0 and b"MTS_SIM_EXISTS" in recorded and b"counter cache 60 300 1000 5" in recorded,
            f"the live run ({code})")
    c.check(b"first-secret" not in open(capture, "rb").read(), "the capture holds no password")

    for order in ("strict", "content"):
        with Daemon(simd, args=["--replay", capture, "--order", order]) as replaying:
            socket = replaying.socket_path
            code, out, _ = run([a.feature, "--socket", socket] + STEPS)
            c.check(code == 0 and out == recorded, f"{order} order: the live run's answers")
            code, report, _ = run([a.simctl, "--socket", socket, "replay"])
            c.check(code == 0 and report.endswith(b"recorded: 9 = 9 matched + 0 changed + 0 out of order + 0 not "
                                                  b"sent\nno divergence\n") and b"mismatch:" not in report,
                    f"{order} order: snmpd-simctl replay reports nothing diverged, exit 0 ({code}, "
                    f"{report[-300:]!r})")
            c.check(replaying.replay() == report.decode(), f"{order} order: snmpd_sim's replay() is the same report")
            code, out, _ = run([a.feature, "--socket", socket, "register", "demo-changed"])
            c.check(b"0x00000000" not in out, f"{order} order: a request not in the capture gets no success")
            code, report, _ = run([a.simctl, "--socket", socket, "replay"])
            c.check(code == 1 and b"\ndiverged: " in report,
                    f"{order} order: snmpd-simctl replay exits 1 on a divergence, as snmpd-replay check does "
                    f"({code}, {report[-300:]!r})")
            c.check(b'mismatch: request not in the capture: cmi_req_resp opcode=4852' in report and
                    b'name: recorded "demo", now "demo-changed"' in report,
                    f"{order} order: the changed request reported with its field ({report[-400:]!r})")
        log = replaying.log()
        c.check("snmpd-simd: replay of " in log and "demo-changed" in log,
                f"{order} order: the daemon's report when it ends")

    # Captures the daemon must refuse before it listens: one cut short,
    # and a FIFO (read, it would block the daemon before it listens).
    cut = os.path.join(tmp, "cut.pcap")
    data = open(capture, "rb").read()
    open(cut, "wb").write(data[:len(data) - 5])
    fifo = os.path.join(tmp, "fifo.pcap")
    os.mkfifo(fifo, 0o600)
    for name, path, reason in (("cut short", cut, "capture refused"),
                               ("a FIFO", fifo, "a FIFO, not a regular file")):
        try:
            Daemon(simd, args=["--replay", path]).stop()
            refusal = "it started"
        except NotRunning as e:
            refusal = str(e)
        c.check("exited with status 2" in refusal and reason in refusal,
                f"a capture {name}: the daemon does not start ({refusal[-200:]!r})")


if __name__ == "__main__":
    sys.exit(main())
