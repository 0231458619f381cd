#!/usr/bin/env python3
"""How long a test waits for its daemon (scripts/bench.sh --daemon): the
daemon's own start (exec to a socket that takes a connection, polled as
tightly as a client can) beside snmpd_sim's start-to-ready (``Daemon()``:
a private folder, the watcher told, the process started, its listening
line read and the socket's peer checked to be that process) and its stop
(SIGTERM, reaped, folder removed), p50 and p99 over many starts.

    fixture_bench.py --simd PATH --package DIR [--runs N] [--brief]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BRIEF_RUNS = 20


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def daemon_start(simd):
    """Seconds from exec to a socket that takes a connection."""
    folder = tempfile.mkdtemp(prefix="snmpd-bench-")
    path = os.path.join(folder, "sock")
    started = time.perf_counter()
    p = subprocess.Popen([simd, "--socket", path], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + 10
        while time.perf_counter() < deadline:
            with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
                try:
                    s.connect(path)
                    return time.perf_counter() - started
                except OSError:
                    pass
            if p.poll() is not None:
                raise RuntimeError(f"snmpd-simd exited with {p.returncode}")
        raise RuntimeError("snmpd-simd did not listen within 10 s")
    finally:
        p.terminate()
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=5)
        shutil.rmtree(folder, ignore_errors=True)


def fixture_start_stop(daemon_class):
    started = time.perf_counter()
    d = daemon_class()
    ready = time.perf_counter()
    d.stop()
    return ready - started, time.perf_counter() - ready


def line(what, values):
    ms = [v * 1000 for v in values]
    return (f"{what:<44} p50 {percentile(ms, 50):7.2f} ms   p99 {percentile(ms, 99):7.2f} ms   "
            f"mean {statistics.mean(ms):7.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simd", required=True)
    parser.add_argument("--package", required=True, help="the folder holding snmpd_sim")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--brief", action="store_true", help=f"{BRIEF_RUNS} runs: proves it runs")
    args = parser.parse_args()
    runs = BRIEF_RUNS if args.brief else args.runs
    sys.path.insert(0, args.package)
    os.environ["SNMPD_SIMD"] = os.path.abspath(args.simd)
    from snmpd_sim import Daemon

    fixture_start_stop(Daemon)  # the first start also starts the run's watcher
    starts = [daemon_start(args.simd) for _ in range(runs)]
    ready, stops = zip(*(fixture_start_stop(Daemon) for _ in range(runs)))
    print(f"snmpd_sim fixture, {runs} starts each")
    print(line("snmpd-simd start (exec to listening)", starts))
    print(line("Daemon() start to ready", ready))
    print(line("Daemon.stop() (SIGTERM, reaped, folder gone)", stops))


if __name__ == "__main__":
    main()
