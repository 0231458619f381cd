#!/usr/bin/env python3
"""pytest -n auto over the example suite and fifty tests that each start a
daemon, RUNS times in a row: every run passes, no two daemons share a
socket or folder, and no daemon or folder is left after a run.

    xdist_runs.py RUNS EXAMPLE_DIR [PYTEST ARGS...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from processes import alive

HERE = os.path.dirname(os.path.abspath(__file__))



def main(argv):
    runs, example, extra = int(argv[1]), argv[2], argv[3:]
    seen_sockets, seen_folders = set(), set()
    record = tempfile.mkdtemp(prefix="snmpd-xdist-")
    try:
        for run in range(1, runs + 1):
            for f in os.listdir(record):
                os.unlink(os.path.join(record, f))
            command = [sys.executable, "-m", "pytest", "-q", "-n", "auto", "-p", "no:cacheprovider",
                       "-p", "snmpd_sim.pytest_plugin", *extra, example,
                       os.path.join(HERE, "xdist_suite")]
            result = subprocess.run(command, env={**os.environ, "SNMPD_XDIST_RECORD": record},
                                    timeout=600)
            if result.returncode != 0:
                print(f"run {run}: pytest exited {result.returncode}")
                return 1
            used = []
            for f in os.listdir(record):
                with open(os.path.join(record, f), encoding="utf-8") as text:
                    used.append(json.load(text))
            if len(used) != 50:
                print(f"run {run}: {len(used)} of the 50 tests noted what they used")
                return 1
            workers = {u["worker"] for u in used}
            for u in used:
                for key, seen in (("socket", seen_sockets), ("folder", seen_folders)):
                    if u[key] in seen:
                        print(f"run {run}: {key} {u[key]} used twice")
                        return 1
                    seen.add(u[key])
                if os.path.exists(u["folder"]):
                    print(f"run {run}: {u['folder']} left behind")
                    return 1
                if alive(u["pid"]):
                    print(f"run {run}: daemon {u['pid']} left running")
                    return 1
            print(f"run {run}: passed, 50 daemons on {len(workers)} workers, none shared, nothing left")
    finally:
        shutil.rmtree(record, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
